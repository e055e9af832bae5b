// The four package routes on the route frame, with the test signer. The root helper is absent
// here: its socket path names nothing, so the query and the job task meet an unreachable helper.

#include "core/root_helper/package_action_call.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

// Replaces the harness's package table and router with ones whose helper socket does not exist, so
// whatever reaches the helper fails in a known way while the checks before it work as usual.
struct PackageRoutes : ::testing::Test {
    RouterHarness h;
    void SetUp() override {
        // The order matters: the path is set first because the next statement reads it, and the
        // router is built last, from the finished state.
        h.state.tools.root_helper_socket_path = h.dir.path() / "missing.sock";
        // The table shares the harness clock, so advancing that clock in a test also ages the
        // confirmations.
        h.state.tables.package_jobs = std::make_shared<package_jobs::PackageJobTable>(
            h.clock, root_helper::package_action_call(h.state.tools.root_helper_socket_path));
        h.router.emplace(h.state, h.pool);
    }
    // Signs and sends one enveloped request. The kind is passed apart from the path, so a test can
    // send a kind that does not belong to the route.
    Answer post(const test_support::RequestSigner& who, std::string_view path,
                std::string_view kind, std::string_view payload) {
        return h.call_signed(who, "POST", path, RouterHarness::envelope(kind, payload));
    }
};

// The body is not JSON, so a route that read it first would answer 400; the 403 shows that
// capabilities are checked earlier. The manager is refused on the root routes as well, so
// packages.manage alone does not open them.
TEST_F(PackageRoutes, CapabilitiesComeBeforeTheBody) {
    auto reader = h.add_client({"packages.read"});
    auto manager = h.add_client({"packages.manage"});  // without terminal.root
    const struct {
        const test_support::RequestSigner& who;
        const char* path;
    } cases[] = {
        {manager, "/v1/packages/query"},        {reader, "/v1/root-packages/prepare"},
        {manager, "/v1/root-packages/prepare"}, {manager, "/v1/root-packages/confirm"},
        {manager, "/v1/root-packages/job"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto answer = h.call_signed(c.who, "POST", c.path, "not json");
        EXPECT_EQ(answer.status(), 403);
        EXPECT_EQ(answer.code(), "capability_not_granted");
    }
}

// The first three rows fail on a single field and the message names it, while an unknown kind
// already fails when the body is decoded and is reported as request.body. The last row, with limit
// 200 and a null query, passes each check and gets as far as the missing helper.
TEST_F(PackageRoutes, QueryChecksItsFieldsThenAsksTheHelper) {
    auto reader = h.add_client({"packages.read"});
    const struct {
        const char* payload;
        int status;
        const char* code;
        const char* in_message;
    } cases[] = {
        {R"({"kind":"installed","limit":0,"query":"x"})", 400, "invalid_request",
         "packages.query.limit"},
        {R"({"kind":"installed","limit":1,"query":""})", 400, "invalid_request",
         "packages.query.query"},
        {R"({"kind":"search","limit":1,"query":"-x"})", 400, "invalid_request",
         "packages.query.query"},
        {R"({"kind":"everything","limit":1})", 400, "invalid_request", "request.body"},
        {R"({"kind":"updates","limit":200,"query":null})", 503, "root_helper_unavailable",
         "package access failed: root helper is unavailable: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        auto answer = post(reader, "/v1/packages/query", "packages.query", c.payload);
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_EQ(answer.code(), c.code);
        // Looks for a part of the message only, because the text after the helper's prefix depends
        // on why the connection failed.
        EXPECT_NE(answer.message().find(c.in_message), std::string::npos) << answer.message();
    }
}

// Follows one update_all action through prepare, confirm and job query, with refused requests
// placed between the steps to show that they do not disturb it.
TEST_F(PackageRoutes, PrepareConfirmAndFollowAJob) {
    auto alice = h.add_client(all_capabilities());
    auto bob = h.add_client(all_capabilities());
    // A package where none belongs and a missing one are both reported on the action's package
    // field; a name that breaks the naming rules is reported on the name itself.
    for (const auto& [payload, field] :
         {std::pair{R"({"action":"update_all","package":"bash"})", "packages.action.package"},
          std::pair{R"({"action":"install"})", "packages.action.package"},
          std::pair{R"({"action":"remove","package":"-rf"})", "packages.package.name"}}) {
        SCOPED_TRACE(payload);
        auto refused = post(alice, "/v1/root-packages/prepare", "packages.action", payload);
        EXPECT_EQ(refused.status(), 400);
        EXPECT_NE(refused.message().find(field), std::string::npos) << refused.message();
    }

    auto prepared =
        post(alice, "/v1/root-packages/prepare", "packages.action", R"({"action":"update_all"})");
    ASSERT_EQ(prepared.status(), 200);
    EXPECT_EQ(prepared.kind(), "packages.action.prepared");
    const auto& payload = prepared.payload().as_object();
    // An absent package is left out of the JSON instead of being sent as null.
    EXPECT_FALSE(payload.contains("package"));
    EXPECT_EQ(payload.at("action"), "update_all");
    const std::string confirmation(payload.at("confirmation_id").as_string());
    // The raw strings supply the quotes around the id, giving {"confirmation_id":"..."}.
    const std::string confirm_body = R"({"confirmation_id":")" + confirmation + R"("})";

    // Comes before alice's own confirm on purpose: her success further down shows that bob's 410
    // did not use up the confirmation.
    auto foreign = post(bob, "/v1/root-packages/confirm", "packages.action.confirm", confirm_body);
    EXPECT_EQ(foreign.status(), 410);
    EXPECT_EQ(foreign.code(), "package_confirmation_expired");
    // The payload is right but the kind belongs to the job route. The message names the kind that
    // was expected, and the confirmation stays usable.
    auto wrong_kind = post(alice, "/v1/root-packages/confirm", "packages.job.query", confirm_body);
    EXPECT_EQ(wrong_kind.status(), 400);
    EXPECT_NE(wrong_kind.message().find("packages.action.confirm"), std::string::npos);

    auto started =
        post(alice, "/v1/root-packages/confirm", "packages.action.confirm", confirm_body);
    ASSERT_EQ(started.status(), 200);
    EXPECT_EQ(started.kind(), "packages.action.started");
    const std::string job_body =
        R"({"job_id":")" + std::string(started.payload().at("job_id").as_string()) + R"("})";
    // A used confirmation answers 410. The table tests for a running job first, so a 410 here
    // instead of a 409 also shows that the job no longer holds the slot.
    auto twice = post(alice, "/v1/root-packages/confirm", "packages.action.confirm", confirm_body);
    EXPECT_EQ(twice.status(), 410);

    // The job task ran with the request: it met no helper and failed.
    auto job = post(alice, "/v1/root-packages/job", "packages.job.query", job_body);
    ASSERT_EQ(job.status(), 200);
    EXPECT_EQ(job.kind(), "packages.job");
    const auto& record = job.payload().as_object();
    EXPECT_EQ(record.at("status"), "failed");
    EXPECT_EQ(record.at("action"), "update_all");
    EXPECT_FALSE(record.contains("package"));
    // The job has ended although it failed, so it carries a finish time.
    EXPECT_TRUE(record.contains("finished_at"));
    EXPECT_TRUE(
        std::string(record.at("output").as_string()).starts_with("root helper is unavailable: "));

    // Bob gets a 404 for alice's job, so he cannot tell it from one that does not exist.
    auto others = post(bob, "/v1/root-packages/job", "packages.job.query", job_body);
    EXPECT_EQ(others.status(), 404);
    EXPECT_EQ(others.code(), "package_job_not_found");
    // An id that is not a UUID fails while the body is decoded, so it gives 400 and not the 404 of
    // an unknown job.
    auto not_a_uuid =
        post(alice, "/v1/root-packages/job", "packages.job.query", R"({"job_id":"x"})");
    EXPECT_EQ(not_a_uuid.status(), 400);
    EXPECT_NE(not_a_uuid.message().find("request.body"), std::string::npos);
}

TEST_F(PackageRoutes, TheSeventeenthPendingPreparationIsBusyUntilOneExpires) {
    auto alice = h.add_client(all_capabilities());
    // The plus signs check that such a name passes validation and comes back unchanged in the
    // answer.
    const std::string body = R"({"action":"install","package":"gcc-c++"})";
    for (int i = 0; i < 16; ++i) {
        auto answer = post(alice, "/v1/root-packages/prepare", "packages.action", body);
        // Stops at the first refusal, since the seventeenth request proves the limit only if
        // sixteen preparations are pending.
        ASSERT_EQ(answer.status(), 200) << i;
        EXPECT_EQ(answer.payload().at("package"), "gcc-c++");
    }
    auto busy = post(alice, "/v1/root-packages/prepare", "packages.action", body);
    EXPECT_EQ(busy.status(), 409);
    EXPECT_EQ(busy.code(), "package_job_busy");
    // Moves the clock by the full lifetime of a confirmation, after which expired preparations no
    // longer count and the same request is accepted.
    h.clock->advance(std::chrono::seconds(60));
    EXPECT_EQ(post(alice, "/v1/root-packages/prepare", "packages.action", body).status(), 200);
}

}  // namespace
}  // namespace quorvane::api
