/*
 * Checks how the root helper's network operations turn into response bodies, with scripted tool
 * output in place of real commands. Each operation gives either an answer or an error, and both
 * are compared in their encoded form, so the tests pin what goes over the wire. The frame limit is
 * an argument, which lets one set of data be listed whole and then under smaller limits to see
 * what is dropped and in which order.
 */
#include "core/root_helper_server/operations/network_rows.hpp"

#include "core/root_helper/wire_frame.hpp"

#include <gtest/gtest.h>

#include "scripted_network.hpp"

namespace quorvane::root_helper_server {
using root_helper::encode_response;
using root_helper::kMaxFrameBody;

namespace {

using command::Tool;
using test_support::ScriptedNetwork;

// Success and failure go through the same encoder, so a test can compare one string or its size
// whichever way the operation ended.
template <class Answer>
std::string encoded(const Answered<Answer>& result) {
    return result ? encode_response(*result) : encode_response(failure(result.error().code()));
}

TEST(NetworkRows, EachErrorAnswersItsCode) {
    using enum network::NetworkErrorKind;
    // Six kinds of error collapse into two codes: a request at fault gives "invalid", while
    // trouble in running a tool or reading its output gives "failed".
    const struct {
        network::NetworkErrorKind kind;
        const char* code;
    } cases[] = {
        {Validation, "invalid"},    {MissingParameter, "invalid"}, {CommandFailed, "failed"},
        {OutputTooLarge, "failed"}, {InvalidJson, "failed"},       {Io, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto code = failure_code(c.kind);
        EXPECT_EQ(encode_response(failure(code)),
                  std::string(R"({"result":"failure","code":")") + c.code + "\"}");
    }
}

TEST(NetworkRows, AnswerTheListingOrOnlyACode) {
    ScriptedNetwork net;
    net.listing();
    auto listed = list_network_with(net.system, kMaxFrameBody);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(encoded(listed).starts_with(
        R"({"result":"network_listing","payload":{"interfaces":[{"index":1,"name":"lo")"));

    ScriptedNetwork broken;
    // "[{]" is not valid JSON. The whole listing fails with a bare code; no partial listing and no
    // parser message reach the caller.
    broken.listing("[{]");
    EXPECT_EQ(encoded(list_network_with(broken.system, kMaxFrameBody)),
              R"({"result":"failure","code":"failed"})");

    ScriptedNetwork refused;
    payloads::NetworkControlPayload request;
    request.action = payloads::NetworkAction::LinkDown;
    request.interface = "-h";
    EXPECT_EQ(encoded(control_network_with(refused.system, std::move(request), kMaxFrameBody)),
              R"({"result":"failure","code":"invalid"})");
    // The name "-h" would be read by ip as an option, so it has to be refused before a command is
    // run.
    EXPECT_TRUE(refused.runner.calls().empty());

    ScriptedNetwork changed;
    changed.listing();
    // The change is scripted next to the listing because a control answer needs both: the command
    // first, then a listing for its payload.
    changed.runner.on(Tool::Ip, {"link", "set", "dev", "eth0", "up"}, "");
    payloads::NetworkControlPayload up;
    up.action = payloads::NetworkAction::LinkUp;
    up.interface = "eth0";
    EXPECT_TRUE(
        encoded(control_network_with(changed.system, std::move(up), kMaxFrameBody))
            .starts_with(
                R"({"result":"network_controlled","payload":{"action":"link_up","listing":{)"));
}

TEST(NetworkRows, AnOversizeListingIsCutFromItsCappedListsToFit) {
    // Interfaces, routes and listeners of known sizes, and frame limits that force cutting
    // into each list in turn.
    std::string interfaces = "[";
    for (int i = 1; i <= 200; ++i) {
        if (i != 1) interfaces += ",";
        interfaces += "{\"ifindex\":" + std::to_string(i) + ",\"ifname\":\"if" + std::to_string(i) +
                      "\",\"mtu\":1500}";
    }
    interfaces += "]";
    std::string routes = "[";
    for (int i = 0; i < 2000; ++i) {
        if (i != 0) routes += ",";
        // Splitting the number over two octets keeps the 2000 destinations distinct: 300 becomes
        // 10.0.1.44.
        routes += "{\"dst\":\"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                  "/32\",\"dev\":\"if1\"}";
    }
    routes += "]";
    std::string listeners;
    for (int i = 1; i <= 2000; ++i) {
        // The port equals the position in the list, so a kept beginning of n listeners must end
        // with port n.
        listeners += "tcp LISTEN 0 5 127.0.0.1:" + std::to_string(i) + " 0.0.0.0:*\n";
    }

    ScriptedNetwork full;
    full.listing(interfaces, routes, "[]", listeners);
    auto whole = list_network_with(full.system, kMaxFrameBody);
    ASSERT_TRUE(whole);
    const std::size_t whole_size = encoded(whole).size();
    const auto& all = whole->payload;
    EXPECT_FALSE(all.truncated);

    // Limits derive from the whole size where they can. The 2000 listeners take more than 1000
    // bytes, so the first case cuts only them. 4000 bytes would leave 20 for each of 200
    // interfaces, less than an index and a name need.
    const struct {
        const char* name;
        std::size_t limit;
        bool routes_whole, interfaces_whole;
    } cases[] = {
        {"some listeners go", whole_size - 1000, true, true},
        {"all listeners and some routes go", whole_size / 2, false, true},
        {"only some interfaces stay", 4000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedNetwork net;
        net.listing(interfaces, routes, "[]", listeners);
        auto fitted = list_network_with(net.system, c.limit);
        ASSERT_TRUE(fitted);
        EXPECT_LE(encoded(fitted).size(), c.limit);
        const auto& listing = fitted->payload;
        EXPECT_TRUE(listing.truncated);
        EXPECT_EQ(listing.routes.size() == all.routes.size(), c.routes_whole);
        EXPECT_EQ(listing.interfaces.size() == all.interfaces.size(), c.interfaces_whole);
        // Lists are given up in a fixed order, listeners, then routes, then interfaces, and one is
        // touched only when those before it are empty.
        if (!c.routes_whole) {
            EXPECT_TRUE(listing.listeners.empty());
        }
        if (!c.interfaces_whole) {
            EXPECT_TRUE(listing.routes.empty());
        }
        // What stays is a beginning of each list, in order.
        if (!listing.listeners.empty()) {
            EXPECT_EQ(listing.listeners.back().port, listing.listeners.size());
        }
        EXPECT_FALSE(listing.interfaces.empty());
        EXPECT_EQ(listing.interfaces.front().index, 1U);
        // One more entry of the list that was cut would not have fitted: the cut is the least.
        if (c.routes_whole && listing.listeners.size() < all.listeners.size()) {
            // The copy already has its truncated flag set, so it differs from the fitted answer
            // only by the first listener that was dropped.
            auto one_more = *fitted;
            one_more.payload.listeners.push_back(all.listeners[listing.listeners.size()]);
            EXPECT_GT(encode_response(one_more).size(), c.limit);
        }
    }

    ScriptedNetwork tiny;
    tiny.listing(interfaces, routes, "[]", listeners);
    // No cut brings a listing down to 100 bytes, so the answer is the short failure body and not
    // an oversize frame.
    EXPECT_EQ(encoded(list_network_with(tiny.system, 100)),
              R"({"result":"failure","code":"failed"})");
}

}  // namespace
}  // namespace quorvane::root_helper_server
