// The desktop rows of the executor: their codes, and the desktop state among the idle holds.

#include "core/root_helper_server/executor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
using root_helper::encode_response;
using root_helper::RootHelperFailureCode;

namespace {

using Code = RootHelperFailureCode;

// Only Unsupported and NotFound keep a code of their own; the other kinds all collapse into
// Failed. The API routes turn these codes into statuses: invalid becomes 400, not_found 404 and
// failed 500.
TEST(FailureCodes, DesktopErrors) {
    using enum desktop_session::DesktopErrorKind;
    const struct {
        desktop_session::DesktopErrorKind kind;
        Code code;
    } cases[] = {
        {User, Code::Failed},         {Io, Code::Failed},           {Validation, Code::Failed},
        {Json, Code::Failed},         {HostProtocol, Code::Failed}, {HostFailed, Code::Failed},
        {Unsupported, Code::Invalid}, {NotFound, Code::NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(desktop_session::describe(c.kind).name);
        EXPECT_EQ(failure_code(c.kind), c.code);
    }
}

TEST(DesktopOperations, AnswerTheirCodesThroughTheExecutor) {
    // A fresh state has no sessions, which is what makes the stop below answer not_found.
    auto state = make_root_helper_state();
    const base::Uuid session = *base::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");
    // A stop of a session nobody started, and a start refused before anything runs.
    EXPECT_EQ(
        encode_response(execute_request(
            request::DesktopStop{base::Uuid{}, payloads::DesktopStopPayload{session}}, *state)),
        R"({"result":"failure","code":"not_found"})");
    // These are the values the route tests use for a good start, except for the offer, which is
    // x=0 where theirs is v=0.
    payloads::DesktopStartPayload start{.session_id = session,
                                        .execution_user = "alice",
                                        .offer_sdp = "x=0",
                                        .width = 1280,
                                        .height = 720,
                                        .frames_per_second = 30,
                                        .bitrate = 2'000'000};
    EXPECT_EQ(encode_response(execute_request(request::DesktopStart{base::Uuid{}, start}, *state)),
              R"({"result":"failure","code":"failed"})");
    // A failed start must give its count back. A count left at 1 would keep may_end false, and the
    // helper would then never reach its idle exit.
    EXPECT_EQ(state->desktop->starts_in_progress.load(), 0U);
}

// Moves the counter by hand, so the hold can be tested without running a host.
TEST(DesktopOperations, AStartInProgressHoldsOffTheIdleExit) {
    auto state = make_root_helper_state();
    ConnectionLimit connections(32);
    // Shows first that nothing else holds the helper, so the false that follows can come only from
    // the counter going from 0 to 1.
    EXPECT_TRUE(may_end(connections, *state, Clock::now()));
    state->desktop->starts_in_progress.fetch_add(1);
    EXPECT_FALSE(may_end(connections, *state, Clock::now()));
    state->desktop->starts_in_progress.fetch_sub(1);
    // The hold ends as soon as the count is back at 0, with no waiting time added.
    EXPECT_TRUE(may_end(connections, *state, Clock::now()));
}

}  // namespace
}  // namespace quorvane::root_helper_server
