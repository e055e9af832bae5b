// POST /v1/containers/list and /v1/root-containers/list against a stand-in helper: what each
// route asks, the checks made before the helper is asked, and the check of its listing.

#include "core/api/router.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>

#include "support/fake_helper_peer.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

constexpr std::string_view kUserPath = "/v1/containers/list";
constexpr std::string_view kRootPath = "/v1/root-containers/list";

struct Routes {
    RouterHarness harness;
    test_support::RequestSigner signer =
        harness.add_client({"terminal.pty", "terminal.root", "user.context"});

    explicit Routes(const std::filesystem::path& socket) {
        harness.state.tools.root_helper_socket_path = socket;
        harness.router.emplace(harness.state, harness.pool, route_table());
    }
    Answer call(std::string_view path, std::string_view payload) {
        return harness.call_signed(signer, "POST", path,
                                   RouterHarness::envelope("containers.list", payload));
    }
};

constexpr std::string_view kListing =
    R"({"engine":"podman","containers":[{"id":"3f2a","name":"web","image":"nginx:1",)"
    R"("state":"running","status":"Up 2 hours","ports":""}],"images":[],"networks":[],)"
    R"("volumes":[{"name":"v","driver":"local"}]})";

std::string listing_answer(std::string_view listing) {
    return R"({"result":"containers_listing","payload":)" + std::string(listing) + "}";
}

TEST(ContainersRoutes, EachRouteAsksItsOperationAndAnswersTheListing) {
    const struct {
        std::string_view path;
        std::string user;
        std::string request;
    } cases[] = {
        {kUserPath, "alice", R"({"operation":"containers_list","execution_user":"alice"})"},
        {kRootPath, "root", R"({"operation":"root_containers_list"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        test_support::FakeHelperPeer helper(listing_answer(kListing));
        Routes routes(helper.path());
        auto answer = routes.call(c.path, R"({"execution_user":")" + c.user + R"("})");
        ASSERT_EQ(answer.status(), 200) << answer.message();
        EXPECT_EQ(answer.kind(), "containers.listing");
        EXPECT_EQ(boost::json::serialize(answer.payload()), kListing);
        ASSERT_EQ(helper.requests().size(), 1U);
        EXPECT_EQ(helper.requests()[0], c.request);
    }
}

TEST(ContainersRoutes, HelperAnswersAndTheirStatuses) {
    const struct {
        const char* name;
        std::string answer;
        int status;
        std::string code;
    } cases[] = {
        {"a stray truncated flag is ignored",
         R"({"result":"containers_listing","payload":{"truncated":true,"engine":"docker",)"
         R"("containers":[],"images":[],"networks":[],"volumes":[]}})",
         200, ""},
        {"one image under two names",
         listing_answer(R"({"engine":"docker","containers":[],"images":[{"id":"a",)"
                        R"("repository":"r","tag":"t","size":"1 kB"},{"id":"a","repository":"s",)"
                        R"("tag":"t","size":"1 kB"}],"networks":[],"volumes":[]})"),
         200, ""},
        {"a listing the check refuses: one image name twice",
         listing_answer(R"({"engine":"docker","containers":[],"images":[{"id":"a",)"
                        R"("repository":"r","tag":"t","size":"1 kB"},{"id":"a","repository":"r",)"
                        R"("tag":"t","size":"1 kB"}],"networks":[],"volumes":[]})"),
         400, "invalid_request"},
        {"an engine with a capital letter",
         listing_answer(R"({"engine":"Docker","containers":[],"images":[],"networks":[],)"
                        R"("volumes":[]})"),
         500, "internal_error"},
        {"no engine", R"({"result":"failure","code":"not_found"})", 404, "root_terminal_not_found"},
        {"output that cannot be used", R"({"result":"failure","code":"invalid"})", 400,
         "invalid_file_operation"},
        {"a failed engine", R"({"result":"failure","code":"failed"})", 500, "internal_error"},
        {"another variant", R"({"result":"closed"})", 500, "internal_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [path, user] : {std::pair{kUserPath, "alice"}, std::pair{kRootPath, "root"}}) {
            SCOPED_TRACE(path);
            test_support::FakeHelperPeer helper(c.answer);
            Routes routes(helper.path());
            auto answer = routes.call(path, R"({"execution_user":")" + std::string(user) + R"("})");
            EXPECT_EQ(answer.status(), c.status);
            if (!c.code.empty()) {
                EXPECT_EQ(answer.code(), c.code);
            }
        }
    }
}

TEST(ContainersRoutes, RefusedRequestsNeverReachTheHelper) {
    test_support::FakeHelperPeer helper(listing_answer(kListing));
    Routes routes(helper.path());
    const struct {
        const char* name;
        std::string_view path;
        std::string payload;
        std::string field;
    } cases[] = {
        {"alice on the root route", kRootPath, R"({"execution_user":"alice"})",
         "containers.list.execution_user"},
        {"Root fails the name rule first", kRootPath, R"({"execution_user":"Root"})",
         "user.username"},
        {"an empty name", kUserPath, R"({"execution_user":""})", "user.username"},
        {"33 bytes", kUserPath, R"({"execution_user":")" + std::string(33, 'a') + R"("})",
         "user.username"},
        {"a null user", kUserPath, R"({"execution_user":null})", "request.body"},
        {"a null user as root", kRootPath, R"({"execution_user":null})", "request.body"},
        {"no user", kRootPath, R"({})", "request.body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = routes.call(c.path, c.payload);
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.message(), "contract validation failed: invalid field " + c.field);
    }

    // "user.context" is the user route's, checked before the body is read at all.
    auto no_context = routes.harness.add_client({"terminal.pty", "terminal.root"});
    auto refused = routes.harness.call_signed(no_context, "POST", kUserPath, "not json");
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(refused.code(), "capability_not_granted");
    // The root route needs "terminal.root" and nothing else.
    auto no_root = routes.harness.add_client({"terminal.pty", "user.context"});
    auto root_refused = routes.harness.call_signed(
        no_root, "POST", kRootPath,
        RouterHarness::envelope("containers.list", R"({"execution_user":"root"})"));
    EXPECT_EQ(root_refused.status(), 403);
    auto root_only = routes.harness.add_client({"terminal.root"});
    auto root_allowed = routes.harness.call_signed(
        root_only, "POST", kRootPath,
        RouterHarness::envelope("containers.list", R"({"execution_user":"root"})"));
    EXPECT_EQ(root_allowed.status(), 200);
    EXPECT_EQ(helper.requests().size(), 1U);
}

}  // namespace
}  // namespace quorvane::api
