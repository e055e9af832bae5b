// The two network routes against the real root helper, started in a network namespace the
// test makes, with the real ip and ss.

#include "core/command/tool.hpp"
#include "core/network/ip_json.hpp"
#include "core/network/resolver_configuration.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "namespace_support.hpp"
#include "support/root_helper_process.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

namespace json = boost::json;

// A router whose root-helper socket is a real helper running in the calling thread's namespace.
struct HelperRoutes {
    // Member order matters. The client is made from the harness, and the constructor body needs
    // the helper's socket path. Destruction runs the other way, so the harness is gone before the
    // helper it talks to.
    test_support::Helper helper{
        {.served_uid = 0,
         .own_uid = 0,
         .tools = {{"ip", command::installed_path(command::Tool::Ip).value()},
                   {"ss", command::installed_path(command::Tool::Ss).value()}}}};
    RouterHarness harness;
    test_support::RequestSigner client = harness.add_client(all_capabilities());

    HelperRoutes() { use_socket(helper.socket_path()); }
    // The router is built again after the path changes, so that whatever it takes from the state
    // at construction comes from the new path.
    void use_socket(const std::filesystem::path& path) {
        harness.state.tools.root_helper_socket_path = path;
        harness.router.emplace(harness.state, harness.pool);
    }
    // Wraps the raw JSON text in an envelope of the given kind and signs it. Without a signer it
    // uses the client that holds every capability, so a refusal then comes from the request and
    // not from missing rights.
    Answer post(std::string_view path, std::string_view kind, std::string_view payload,
                const test_support::RequestSigner* as = nullptr) {
        return harness.call_signed(as ? *as : client, "POST", path,
                                   RouterHarness::envelope(kind, payload));
    }
};

// A set makes the comparison independent of the order of the listing; a name listed twice would
// count once.
std::set<std::string> names_of(const json::array& interfaces) {
    std::set<std::string> out;
    for (const auto& i : interfaces) out.emplace(i.at("name").as_string());
    return out;
}

// Returns "absent" for an interface that is not listed, a word the tests can tell from the states
// they expect. A record without one of the keys throws from at().
std::string state_of(const json::value& listing, std::string_view name) {
    for (const auto& i : listing.at("interfaces").as_array()) {
        if (i.at("name").as_string() == name)
            return std::string(i.at("operational_state").as_string());
    }
    return "absent";
}

class NetworkRoutes : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so nothing is unshared and no helper is
    // started without root.
    void SetUp() override {
        if (auto why = test_support::network_namespace_unavailable()) GTEST_SKIP() << *why;
    }
};

TEST_F(NetworkRoutes, TheListingIsWhatIpSsAndTheResolverFileSay) {
    // A failed ASSERT in the lambda leaves only the lambda. The routes object is still destroyed
    // on this thread, and the thread is joined before the test ends.
    test_support::in_new_network_namespace([] {
        test_support::run_ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"});
        test_support::run_ip({"address", "add", "192.0.2.1/24", "dev", "qv0"});
        HelperRoutes routes;
        // The list request takes no parameters: an empty object, an unknown member and an array
        // all get the same listing. Only the null payload after the loop is refused.
        for (const char* payload : {"{}", R"({"anything":[1,2]})", "[]"}) {
            SCOPED_TRACE(payload);
            auto answer = routes.post("/v1/network/list", "network.list", payload);
            ASSERT_EQ(answer.status(), 200) << boost::json::serialize(answer.json);
            EXPECT_EQ(answer.kind(), "network.listing");
            const auto& listing = answer.payload();
            EXPECT_EQ(names_of(listing.at("interfaces").as_array()),
                      (std::set<std::string>{"lo", "qv0", "qv1"}));
            // The resolver lists are the machine's own file, read the same way.
            const auto resolver = network::read_resolver_configuration("/");
            // A network namespace does not change the view of the file system, so the helper and
            // this test read the same file. Only the number of servers is compared.
            EXPECT_EQ(listing.at("dns_servers").as_array().size(), resolver.dns_servers.size());
            bool found = false;
            for (const auto& r : listing.at("routes").as_array()) {
                found = found || r.at("destination").as_string() == "192.0.2.1";
            }
            EXPECT_TRUE(found);  // the local-table route of the address
            EXPECT_TRUE(listing.at("listeners").as_array().empty());
        }
        auto null_payload = routes.post("/v1/network/list", "network.list", "null");
        EXPECT_EQ(null_payload.status(), 400);
    });
}

TEST_F(NetworkRoutes, AChangeIsMadeAndAnsweredWithTheListingAfterIt) {
    test_support::in_new_network_namespace([] {
        test_support::run_ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"});
        HelperRoutes routes;
        // Both ends of the pair start down. Raising only qv1 turns its state from "down" to
        // "lowerlayerdown", because its peer has no carrier to give, so the expected state proves
        // that the listing was taken after the change.
        auto up = routes.post("/v1/root-network/control", "network.control",
                              R"({"action":"link_up","interface":"qv1","dns_servers":[]})");
        ASSERT_EQ(up.status(), 200) << boost::json::serialize(up.json);
        EXPECT_EQ(up.kind(), "network.controlled");
        EXPECT_EQ(up.payload().at("action").as_string(), "link_up");
        EXPECT_EQ(state_of(up.payload().at("listing"), "qv1"), "lowerlayerdown");

        auto added = routes.post(
            "/v1/root-network/control", "network.control",
            R"({"action":"address_add","interface":"qv1","address":"198.51.100.7","prefix_length":24,"dns_servers":[]})");
        ASSERT_EQ(added.status(), 200) << boost::json::serialize(added.json);
        // Asks ip directly from this thread, which shares the helper's namespace, so the check
        // rests on the kernel's state and not on the helper's own answer.
        command::ProcessRunner runner;
        auto ip = runner.run(
            {.tool = command::Tool::Ip, .args = {"-j", "address", "show", "dev", "qv1"}});
        ASSERT_TRUE(ip);
        EXPECT_NE(ip->out.find("198.51.100.7"), std::string::npos);

        // A failing ip: the helper answers only "failed", and no listing comes back.
        auto failing = routes.post(
            "/v1/root-network/control", "network.control",
            R"({"action":"address_remove","interface":"qv1","address":"203.0.113.9","prefix_length":24,"dns_servers":[]})");
        EXPECT_EQ(failing.status(), 500);
        EXPECT_EQ(failing.code(), "internal_error");
        EXPECT_FALSE(failing.payload().as_object().contains("listing"));
    });
}

TEST_F(NetworkRoutes, BadRequestsAreRefusedBeforeTheHelper) {
    test_support::in_new_network_namespace([] {
        test_support::run_ip({"link", "add", "qv0", "type", "veth", "peer", "name", "qv1"});
        HelperRoutes routes;
        // Each case must name the field at fault in its message. A missing dns_servers is reported
        // against "request.body", since the list is required even for actions that do not use it;
        // the other cases have the right shape and break a rule on their values.
        const struct {
            const char* name;
            std::string payload;
            const char* field;
        } cases[] = {
            {"option-like interface", R"({"action":"link_down","interface":"-h","dns_servers":[]})",
             "network.interface.name"},
            {"option-like DNS interface",
             R"({"action":"dns_set","interface":"--help","dns_servers":["192.0.2.53"]})",
             "network.interface.name"},
            {"no dns_servers", R"({"action":"link_down","interface":"qv0"})", "request.body"},
            {"address without prefix",
             R"({"action":"address_add","interface":"qv0","address":"192.0.2.1","dns_servers":[]})",
             "network.control.prefix_length"},
            {"route with destination only",
             R"({"action":"route_add","destination":"default","dns_servers":[]})",
             "network.control.parameters"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto answer = routes.post("/v1/root-network/control", "network.control", c.payload);
            EXPECT_EQ(answer.status(), 400) << boost::json::serialize(answer.json);
            EXPECT_EQ(answer.code(), "invalid_request");
            EXPECT_NE(answer.message().find(c.field), std::string::npos) << answer.message();
        }
        // Nothing ran: the link the requests named is still up.
        EXPECT_EQ(state_of(routes.post("/v1/network/list", "network.list", "{}").payload(), "qv0"),
                  "down");

        // This client may manage and read the network but lacks the capability for the root route.
        // The body is not JSON, so 403 instead of 400 shows that capabilities are checked before
        // the body is parsed. It calls the harness directly because post() would wrap the text in
        // an envelope.
        auto no_root = routes.harness.add_client({"network.manage", "network.read"});
        auto refused = routes.harness.call_signed(no_root, "POST", "/v1/root-network/control",
                                                  "not json at all");
        EXPECT_EQ(refused.status(), 403);
        EXPECT_EQ(refused.code(), "capability_not_granted");

        // No socket exists at this path, so connecting fails while the real helper keeps running.
        // This step stays last because routes does not go back to the working socket afterwards.
        routes.use_socket(routes.harness.dir / "absent.sock");
        auto unavailable = routes.post("/v1/network/list", "network.list", "{}");
        EXPECT_EQ(unavailable.status(), 503);
        EXPECT_EQ(unavailable.code(), "root_helper_unavailable");
        EXPECT_TRUE(unavailable.payload().at("retryable").as_bool());
    });
}

}  // namespace
}  // namespace quorvane::api
