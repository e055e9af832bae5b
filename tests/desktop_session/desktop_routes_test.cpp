// The three desktop routes against a stand-in helper: every answer row, what is forwarded, what
// is refused before the helper is asked, and the status route's own capability rule and its
// place among the checks.

#include "core/api/router.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>

#include "support/fake_helper_peer.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

// A string_view, so the places that join it to other text wrap it in std::string first; operator+
// does not take a view here.
constexpr std::string_view kSession = "0f0e0d0c-0b0a-4908-8706-050403020100";

// One router with one registered client, bound to the helper socket the test passes in. The order
// of the members matters: signer is initialised from harness.add_client, so harness has to be
// declared, and thus built, before it.
struct Desktop {
    RouterHarness harness;
    test_support::RequestSigner signer;

    Desktop(const std::filesystem::path& socket, std::vector<std::string> capabilities)
        : signer(harness.add_client(std::move(capabilities))) {
        // Set before the router is built, so whatever the router takes from the state at
        // construction already names this test's socket.
        harness.state.tools.root_helper_socket_path = socket;
        harness.router.emplace(harness.state, harness.pool, route_table());
    }
    Answer call(std::string_view path, std::string_view kind, const std::string& payload) {
        return call_as(signer, path, kind, payload);
    }
    // Signs with the given client instead of the fixture's own, which lets one test send requests
    // from callers with different capabilities through the same router and the same helper.
    Answer call_as(const test_support::RequestSigner& who, std::string_view path,
                   std::string_view kind, const std::string& payload) {
        return harness.call_signed(who, "POST", path, RouterHarness::envelope(kind, payload));
    }
    // The user name is pasted into the JSON text unescaped, so it must not hold a quote or a
    // backslash.
    Answer status(const std::string& user = "alice") {
        return call("/v1/desktop/status", "desktop.status.query",
                    R"({"execution_user":")" + user + R"("})");
    }
};

// Member order and spacing count here. The forwarding test embeds this text in the request it
// expects the helper to receive and compares strings, and the refusal cases find "alice", "v=0",
// "1280" and "2000000" in it and edit the first match.
std::string start_payload(const std::string& change = "") {
    std::string fields = R"("session_id":")" + std::string(kSession) +
                         R"(","execution_user":"alice","offer_sdp":"v=0","width":1280,)"
                         R"("height":720,"frames_per_second":30,"bitrate":2000000)";
    return "{" + fields + change + "}";
}

// Serves both as the helper's payload and as the text the route's serialized payload must equal,
// so its members have to stay in the order in which the route writes them.
const std::string kStatusRecord =
    R"({"device_id":"6f1c2a4e-1d2b-4c3d-8e9f-0a1b2c3d4e5f","observed_at":"2026-12-16T10:00:00Z",)"
    R"("execution_user":"alice","session_id":null,"backend":"headless","permission":"ready",)"
    R"("session_active":false,"view_available":true,"control_available":true,)"
    R"("persistent_permission_available":false,"codec":"h264","transport":"webrtc",)"
    R"("displays":[],"detail":"managed_headless_session_available"})";
const std::string kStarted = R"({"session_id":")" + std::string(kSession) +
                             R"(","answer_sdp":"v=0","backend":"wayland_portal","codec":"h264"})";

// The status case asks for root while the record it gets back names alice, and the answer is still
// 200: the route passes the record on without matching its user against the request.
TEST(DesktopRoutes, EachRouteForwardsWithTheCallersIdentityAndPassesTheRecordOn) {
    const struct {
        const char* path;
        const char* kind;
        std::string payload;
        std::string answer;
        std::string want_kind;
        std::string want_payload;
        std::string want_request;  // what the helper received; {owner}/{device} filled in
    } cases[] = {
        {"/v1/desktop/status", "desktop.status.query", R"({"execution_user":"root"})",
         R"({"result":"desktop_status","payload":)" + kStatusRecord + "}", "desktop.status",
         kStatusRecord,
         R"({"operation":"desktop_status","device_id":"{device}","execution_user":"root"})"},
        {"/v1/desktop/start", "desktop.start", start_payload(),
         R"({"result":"desktop_started","payload":)" + kStarted + "}", "desktop.started", kStarted,
         R"({"operation":"desktop_start","owner":"{owner}","request":)" + start_payload() + "}"},
        {"/v1/desktop/stop", "desktop.stop", R"({"session_id":")" + std::string(kSession) + R"("})",
         R"({"result":"desktop_stopped","payload":{"session_id":")" + std::string(kSession) +
             R"("}})",
         "desktop.stopped", R"({"session_id":")" + std::string(kSession) + R"("})",
         R"({"operation":"desktop_stop","owner":"{owner}","request":{"session_id":")" +
             std::string(kSession) + R"("}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test_support::FakeHelperPeer helper(c.answer);
        // The client holds both desktop capabilities, so no case here can fail on a capability
        // rule and the rows differ only in route, payload and record.
        Desktop route(helper.path(), {"desktop.view", "desktop.control"});
        auto answer = route.call(c.path, c.kind, c.payload);
        ASSERT_EQ(answer.status(), 200) << answer.message();
        EXPECT_EQ(answer.kind(), c.want_kind);
        EXPECT_EQ(boost::json::serialize(answer.payload()), c.want_payload);
        // The two ids exist only once the fixture is built, so the table carries placeholders.
        // Start and stop name the owner, which is the caller's credential id; status names the
        // device instead. That is why each replacement is made only if its placeholder is found.
        // The lengths 7 and 8 are those of "{owner}" and "{device}".
        std::string want = c.want_request;
        if (auto at = want.find("{owner}"); at != std::string::npos) {
            want.replace(at, 7, route.signer.credential_id().to_string());
        }
        if (auto at = want.find("{device}"); at != std::string::npos) {
            want.replace(at, 8, route.harness.state.device_id.to_string());
        }
        // An assertion that stops the test, because the next line indexes the first request. It
        // also shows that one call leads to exactly one helper request.
        ASSERT_EQ(helper.requests().size(), 1U);
        EXPECT_EQ(helper.requests()[0], want);
    }
}

// Runs each helper answer through the three routes, so a failure code must give the same status
// whichever route asked. The last row is a status record with an empty payload: undecodable for
// the status route, the wrong variant for start and stop, and 500 for all of them.
TEST(DesktopRoutes, HelperAnswersAndTheirStatuses) {
    const struct {
        const char* name;
        std::string answer;
        int status;
        std::string code;
    } cases[] = {
        {"no session for this credential", R"({"result":"failure","code":"not_found"})", 404,
         "root_terminal_not_found"},
        {"no Wayland session", R"({"result":"failure","code":"invalid"})", 400,
         "invalid_file_operation"},
        {"the host gave no usable reply", R"({"result":"failure","code":"failed"})", 500,
         "internal_error"},
        {"another variant", R"({"result":"closed"})", 500, "internal_error"},
        {"an undecodable record", R"({"result":"desktop_status","payload":{}})", 500,
         "internal_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first element spells out the tuple type, and the two braced ones after it are
        // converted to the type deduced from it.
        for (const auto& [path, kind, payload] :
             {std::tuple<std::string, std::string, std::string>{
                  "/v1/desktop/status", "desktop.status.query", R"({"execution_user":"alice"})"},
              {"/v1/desktop/start", "desktop.start", start_payload()},
              {"/v1/desktop/stop", "desktop.stop",
               R"({"session_id":")" + std::string(kSession) + R"("})"}}) {
            SCOPED_TRACE(path);
            test_support::FakeHelperPeer helper(c.answer);
            Desktop route(helper.path(), {"desktop.view", "desktop.control"});
            auto answer = route.call(path, kind, payload);
            EXPECT_EQ(answer.status(), c.status);
            EXPECT_EQ(answer.code(), c.code);
        }
    }
    // Checks the message text as well. The client has desktop.control alone, so getting the
    // helper's not_found back also shows that a stop does not need desktop.view.
    test_support::FakeHelperPeer helper(R"({"result":"failure","code":"not_found"})");
    Desktop route(helper.path(), {"desktop.control"});
    auto answer = route.call("/v1/desktop/stop", "desktop.stop",
                             R"({"session_id":")" + std::string(kSession) + R"("})");
    EXPECT_EQ(answer.message(), "root helper failed: root terminal session was not found");
    test_support::TempDir dir;
    // Nothing listens at this path, so the helper cannot be reached at all. That is 503, kept
    // apart from the 500 given when a helper does answer but its reply reports a failure or cannot
    // be used.
    Desktop absent(dir / "absent.sock", {"desktop.view"});
    EXPECT_EQ(absent.status().status(), 503);
}

// Either desktop.view alone or terminal.pty together with user.context opens the status route; one
// half of the pair is not enough. Holding desktop.control does not imply the right to view, and
// "Desktop.View" shows that capability names are compared with their case.
TEST(DesktopRoutes, TheStatusRuleIsDesktopViewOrElseBothPtyAndUserContext) {
    const struct {
        std::vector<std::string> capabilities;
        int status;
    } cases[] = {
        {{"desktop.view"}, 200},    {{"terminal.pty", "user.context"}, 200},
        {{"terminal.pty"}, 403},    {{"user.context"}, 403},
        {{"desktop.control"}, 403}, {{"Desktop.View"}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.capabilities));
        // The helper is ready with a good record for each row, so a status other than 200 can come
        // only from the capability rule.
        test_support::FakeHelperPeer helper(R"({"result":"desktop_status","payload":)" +
                                            kStatusRecord + "}");
        Desktop route(helper.path(), c.capabilities);
        auto answer = route.status();
        EXPECT_EQ(answer.status(), c.status) << answer.message();
        // A refusal must also happen before the helper is contacted, not merely hide its answer.
        if (c.status == 403) {
            EXPECT_EQ(answer.code(), "capability_not_granted");
            EXPECT_TRUE(helper.requests().empty());
        }
    }
}

// Each step sends a request that fails two checks at once, and the status tells which check ran
// first. The order shown is replay, then capability, then body.
TEST(DesktopRoutes, TheStatusRuleComesAfterTheReplayCheckAndBeforeTheBody) {
    test_support::FakeHelperPeer helper(R"({"result":"failure","code":"failed"})");
    Desktop route(helper.path(), {"files.read"});
    // Replay before capability: the same signed request twice.
    auto request = route.harness.signed_request(
        route.signer, "POST", "/v1/desktop/status",
        RouterHarness::envelope("desktop.status.query", R"({"execution_user":"alice"})"));
    // The first sending is refused with 403, yet the second gets 409 and not another 403. A
    // message therefore counts as seen even when its sender lacked the capability.
    EXPECT_EQ(route.harness.call(request).status(), 403);
    auto replayed = route.harness.call(request);
    EXPECT_EQ(replayed.status(), 409);
    EXPECT_EQ(replayed.code(), "message_replayed");
    // Capability before the body: an unreadable body from a caller without the rule is 403.
    auto unreadable = route.harness.call_signed(route.signer, "POST", "/v1/desktop/status", "{");
    EXPECT_EQ(unreadable.status(), 403);
    // With the rule met the same body is 400.
    Desktop viewer(helper.path(), {"desktop.view"});
    auto bad = viewer.harness.call_signed(viewer.signer, "POST", "/v1/desktop/status", "{");
    EXPECT_EQ(bad.status(), 400);
    EXPECT_EQ(bad.message(), "contract validation failed: invalid field request.body");
    EXPECT_TRUE(helper.requests().empty());
}

// The helper would answer "failed", which becomes 500, so a request that slipped through would
// show up in its status as well as in the helper's list.
TEST(DesktopRoutes, RefusedRequestsNeverReachTheHelper) {
    test_support::FakeHelperPeer helper(R"({"result":"failure","code":"failed"})");
    Desktop route(helper.path(), {"desktop.view", "desktop.control"});
    // The field tells which stage refused. A body that cannot be decoded gives request.body; a
    // decoded value that breaks a rule gives that rule's name. Width 319 decodes and fails as
    // desktop.start.video, while -1 and 4294967296, which is 2 to the power 32, do not fit the
    // type and fail as request.body. Each start row edits a fresh start_payload(), and the count
    // passed to replace is the length of the text found, such as 25 for the whole execution_user
    // member with its comma.
    const struct {
        const char* name;
        const char* path;
        const char* kind;
        std::string payload;
        std::string field;
    } cases[] = {
        {"status: upper-case user", "/v1/desktop/status", "desktop.status.query",
         R"({"execution_user":"Alice"})", "user.username"},
        {"status: missing user", "/v1/desktop/status", "desktop.status.query", "{}",
         "request.body"},
        {"start: upper-case user", "/v1/desktop/start", "desktop.start",
         start_payload().replace(start_payload().find("alice"), 5, "Alice"), "user.username"},
        {"start: a two-byte offer", "/v1/desktop/start", "desktop.start",
         start_payload().replace(start_payload().find("v=0"), 3, "v="), "desktop.start.offer_sdp"},
        {"start: an offer with DEL", "/v1/desktop/start", "desktop.start",
         start_payload().replace(start_payload().find("v=0"), 3, "v=0\\u007f"),
         "desktop.start.offer_sdp"},
        {"start: width 319", "/v1/desktop/start", "desktop.start",
         start_payload().replace(start_payload().find("1280"), 4, "319"), "desktop.start.video"},
        {"start: bitrate 40,000,001", "/v1/desktop/start", "desktop.start",
         start_payload().replace(start_payload().find("2000000"), 7, "40000001"),
         "desktop.start.video"},
        {"start: a negative width", "/v1/desktop/start", "desktop.start",
         start_payload().replace(start_payload().find("1280"), 4, "-1"), "request.body"},
        {"start: a width past 32 bits", "/v1/desktop/start", "desktop.start",
         start_payload().replace(start_payload().find("1280"), 4, "4294967296"), "request.body"},
        {"start: no execution user", "/v1/desktop/start", "desktop.start",
         start_payload().replace(start_payload().find(R"("execution_user":"alice",)"), 25, ""),
         "request.body"},
        {"stop: not a UUID", "/v1/desktop/stop", "desktop.stop", R"({"session_id":"x"})",
         "request.body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = route.call(c.path, c.kind, c.payload);
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.code(), "invalid_request");
        EXPECT_EQ(answer.message(), "contract validation failed: invalid field " + c.field);
    }
    // Added to the router already in use. The payload is a valid one, so the 403 comes from the
    // missing desktop.control and not from the body.
    auto viewer = route.harness.add_client({"desktop.view"});
    EXPECT_EQ(route.call_as(viewer, "/v1/desktop/start", "desktop.start", start_payload()).status(),
              403);
    // Placed last so that it covers the table above and the view-only caller.
    EXPECT_TRUE(helper.requests().empty());
}

}  // namespace
}  // namespace quorvane::api
