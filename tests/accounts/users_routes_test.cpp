// POST /v1/users/resolve against a stand-in helper: each answer row of the helper, the checks
// made before it is asked and the check of its record.

#include "core/api/router.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>

#include "support/fake_helper_peer.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

constexpr std::string_view kPath = "/v1/users/resolve";

// Member order matters: signer is initialised by a call on harness, so harness must be declared
// first. The client is granted the one capability this route asks for; the 403 case below adds a
// client without it.
struct Resolve {
    RouterHarness harness;
    test_support::RequestSigner signer = harness.add_client({"user.context"});

    // The socket path goes into the state before the router is built from that state.
    explicit Resolve(const std::filesystem::path& socket) {
        harness.state.tools.root_helper_socket_path = socket;
        harness.router.emplace(harness.state, harness.pool, route_table());
    }
    // Signs the request and wraps the payload in a "user.resolve" envelope, so a test varies only
    // the payload.
    Answer call(std::string_view payload) {
        return harness.call_signed(signer, "POST", kPath,
                                   RouterHarness::envelope("user.resolve", payload));
    }
};

// Serves both as the helper's record and as the expected payload, compared as text, so the order
// of the members counts.
constexpr std::string_view kAlice =
    R"({"username":"alice","uid":1001,"gid":1001,"home_directory":"/home/alice","shell":"/bin/bash"})";

TEST(UsersResolveRoute, AnswersTheHelpersRecordAfterAskingForTheName) {
    test_support::FakeHelperPeer helper(R"({"result":"user_resolved","user":)" +
                                        std::string(kAlice) + "}");
    Resolve route(helper.path());
    // The unknown member "extra" is tolerated, and the exact request text checked below shows that
    // it is not passed on to the helper.
    auto answer = route.call(R"({"username":"alice","extra":1})");
    ASSERT_EQ(answer.status(), 200) << answer.message();
    EXPECT_EQ(answer.kind(), "user.resolved");
    EXPECT_EQ(boost::json::serialize(answer.payload()), kAlice);
    ASSERT_EQ(helper.requests().size(), 1U);
    EXPECT_EQ(helper.requests()[0], R"({"operation":"resolve_user","username":"alice"})");
}

TEST(UsersResolveRoute, HelperAnswersAndTheirStatuses) {
    // A failure code from the helper picks the status: not_found gives 404, invalid 400 and failed
    // 500. A record that decodes but breaks a rule is a 400 naming the field: uid 0 and the shell
    // "bash" are reported as user.resolved, the name "Alice" as user.username. An answer that
    // lacks its record, or is of another variant, is a 500.
    const struct {
        const char* name;
        std::string answer;
        int status;
        std::string code;
        std::string message;
    } cases[] = {
        {"unknown account", R"({"result":"failure","code":"not_found"})", 404,
         "root_terminal_not_found", "root helper failed: root terminal session was not found"},
        {"refused account", R"({"result":"failure","code":"invalid"})", 400,
         "invalid_file_operation", "root helper failed: file operation is invalid"},
        {"lookup fault", R"({"result":"failure","code":"failed"})", 500, "internal_error", ""},
        {"other variant", R"({"result":"closed"})", 500, "internal_error", ""},
        {"record with uid 0",
         R"({"result":"user_resolved","user":{"username":"alice","uid":0,"gid":0,"home_directory":"/root","shell":"/bin/bash"}})",
         400, "invalid_request", "contract validation failed: invalid field user.resolved"},
        {"record with a relative shell",
         R"({"result":"user_resolved","user":{"username":"alice","uid":1001,"gid":1,"home_directory":"/home/alice","shell":"bash"}})",
         400, "invalid_request", "contract validation failed: invalid field user.resolved"},
        {"record with a bad name",
         R"({"result":"user_resolved","user":{"username":"Alice","uid":1001,"gid":1,"home_directory":"/home/alice","shell":"/bin/sh"}})",
         400, "invalid_request", "contract validation failed: invalid field user.username"},
        {"undecodable answer", R"({"result":"user_resolved"})", 500, "internal_error", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeHelperPeer helper(c.answer);
        Resolve route(helper.path());
        auto answer = route.call(R"({"username":"alice"})");
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.code(), c.code);
        // An empty message in the table means the text is not checked, only status and code.
        if (!c.message.empty()) {
            EXPECT_EQ(answer.message(), c.message);
        }
    }
}

TEST(UsersResolveRoute, RefusedRequestsNeverReachTheHelper) {
    test_support::FakeHelperPeer helper(R"({"result":"failure","code":"failed"})");
    Resolve route(helper.path());
    // Only the field name is listed; the loop adds the common prefix. A missing or null username
    // is a fault of the body's shape, request.body, while a string that breaks the name rule is
    // user.username.
    const struct {
        const char* name;
        std::string payload;
        std::string message;
    } cases[] = {
        {"33 bytes", R"({"username":")" + std::string(33, 'a') + R"("})", "user.username"},
        {"upper case", R"({"username":"Alice"})", "user.username"},
        {"leading digit", R"({"username":"1alice"})", "user.username"},
        {"leading hyphen", R"({"username":"-alice"})", "user.username"},
        {"missing member", R"({})", "request.body"},
        {"null member", R"({"username":null})", "request.body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = route.call(c.payload);
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.message(), "contract validation failed: invalid field " + c.message);
    }
    // The payload is valid this time, so the missing capability alone causes the refusal.
    auto other = route.harness.add_client({"terminal.pty"});
    auto answer = route.harness.call_signed(
        other, "POST", kPath, RouterHarness::envelope("user.resolve", R"({"username":"alice"})"));
    EXPECT_EQ(answer.status(), 403);
    EXPECT_EQ(answer.code(), "capability_not_granted");
    // One helper serves the whole test, so this covers the table and the 403 call together.
    EXPECT_TRUE(helper.requests().empty());
}

TEST(UsersResolveRoute, NamesAtTheEdgesOfTheRuleAreAsked) {
    test_support::FakeHelperPeer helper(R"({"result":"failure","code":"not_found"})");
    Resolve route(helper.path());
    // 32 letters is the longest name allowed, one less than the refused 33, and an underscore may
    // lead where a digit or hyphen may not. The 404 is the helper's own not_found, so it also
    // shows that the name got through.
    for (const std::string& name : std::vector<std::string>{std::string(32, 'a'), "_svc"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(route.call(R"({"username":")" + name + R"("})").status(), 404);
    }
    EXPECT_EQ(helper.requests().size(), 2U);
}

TEST(UsersResolveRoute, WithoutAHelperTheAnswerIs503) {
    test_support::TempDir dir;
    // Nothing creates or listens on this path, so the helper cannot be reached.
    Resolve route(dir / "absent.sock");
    auto answer = route.call(R"({"username":"alice"})");
    EXPECT_EQ(answer.status(), 503);
    EXPECT_EQ(answer.code(), "root_helper_unavailable");
    // The caller is told that the same request may be sent again later.
    EXPECT_TRUE(answer.payload().at("retryable").as_bool());
}

}  // namespace
}  // namespace quorvane::api
