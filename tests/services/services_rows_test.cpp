/*
 * Checks how errors become failure codes and how two root helper requests, service control and a
 * journal query, are answered. Each request test scripts a fake runner with the argument list and
 * output of the tool, puts it in a RootHelperState and calls execute_request, so neither systemctl
 * nor journalctl is started. The answer is then read as one alternative of the response variant.
 * The journal test also measures the whole answer with encoded_size against kMaxFrameBody.
 */
#include "core/logs/query.hpp"
#include "core/root_helper_server/executor.hpp"
#include "core/root_helper_server/frame_fit.hpp"
#include "core/services/systemctl.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/fake_runner.hpp"

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::kMaxFrameBody;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperResponse;

namespace {

namespace cmd = quorvane::command;
using Code = RootHelperFailureCode;

TEST(ServiceOperations, EveryErrorKindHasItsCode) {
    using enum services::ServiceErrorKind;
    // Several kinds share a code, so the code alone does not tell them apart: InvalidName and
    // InvalidData both give Invalid, while OperationFailed, TooMuchData and Io all give Failed.
    // The table is written by hand, so a new enumerator goes unchecked until it has a row here.
    const std::pair<services::ServiceErrorKind, Code> service_codes[] = {
        {InvalidName, Code::Invalid},
        {NotFound, Code::NotFound},
        {NotPermitted, Code::Forbidden},
        {OperationFailed, Code::Failed},
        {InvalidData, Code::Invalid},
        {TooMuchData, Code::Failed},
        {Io, Code::Failed},
    };
    for (const auto& [kind, code] : service_codes) {
        EXPECT_EQ(failure_code(kind), code) << describe(kind).name;
    }
    using L = logs::LogsErrorKind;
    const std::pair<L, Code> logs_codes[] = {
        {L::InvalidQuery, Code::Invalid},
        {L::CommandFailed, Code::Failed},
        {L::InvalidData, Code::Invalid},
        {L::TooMuchData, Code::Failed},
        {L::Io, Code::Failed},
    };
    for (const auto& [kind, code] : logs_codes) {
        EXPECT_EQ(failure_code(kind), code) << describe(kind).name;
    }
}

TEST(ServiceOperations, ControlAnswersTheReadBackOrItsCode) {
    auto runner = std::make_shared<test_support::FakeRunner>();
    // Enabling takes two runs: the action itself, which prints nothing here, and then a show of
    // the same unit, whose output fills the answer. The "--" ends the options, so a unit name
    // cannot be read as one.
    runner->on(cmd::Tool::Systemctl, {"--no-ask-password", "enable", "--", "demo.service"}, "");
    runner->on(cmd::Tool::Systemctl,
               {"--no-ask-password", "show", "--no-pager", services::property_argument(), "--",
                "demo.service"},
               "Id=demo.service\nLoadState=loaded\nActiveState=inactive\nSubState=dead\n"
               "UnitFileState=enabled\n");
    RootHelperState state;
    state.runner = runner;
    const auto answer = execute_request(
        request::ServiceControl{"demo.service", payloads::ServiceAction::Enable}, state);
    // get_if gives null for any other alternative, so a failure answer stops the test at the
    // assertion instead of throwing at the reads below.
    const auto* controlled = std::get_if<response::ServiceControlled>(&answer);
    ASSERT_NE(controlled, nullptr);
    EXPECT_EQ(controlled->payload.service.unit_file_state, "enabled");
    EXPECT_EQ(controlled->payload.action, payloads::ServiceAction::Enable);

    // A refused name runs nothing and answers "invalid".
    const auto refused = execute_request(
        request::ServiceControl{"demo.service; reboot", payloads::ServiceAction::Stop}, state);
    ASSERT_TRUE(std::holds_alternative<response::Failure>(refused));
    EXPECT_EQ(std::get<response::Failure>(refused).code, Code::Invalid);
    // The two calls are the enable and the show from above; a third would mean that the refused
    // name had reached the runner.
    EXPECT_EQ(runner->calls().size(), 2u);
}

// 200 entries whose 8 KiB messages are all characters the frame writes as two-byte escapes:
// more than one frame holds.
TEST(ServiceOperations, AJournalListingPastTheFrameIsTrimmedToFit) {
    const payloads::LogsQueryPayload query{60, 200, std::nullopt, std::nullopt};
    std::string output;
    const std::string quotes(8192 * 2, '\\');  // 8,192 backslashes, escaped as the tool writes
    // The stamps fall from 2,000,000 to 1,999,801, newest first, so the front entry tells which
    // end the trimming spared.
    for (int i = 0; i < 200; ++i) {
        output += R"({"__REALTIME_TIMESTAMP":")" + std::to_string(2'000'000 - i) +
                  R"(","MESSAGE":")" + quotes + "\"}\n";
    }
    auto runner = std::make_shared<test_support::FakeRunner>();
    runner->on(cmd::Tool::Journalctl, logs::journalctl_arguments(query), output);
    RootHelperState state;
    state.runner = runner;
    const auto answer = execute_request(request::LogsQuery{query}, state);
    const auto* listing = std::get_if<response::LogsListing>(&answer);
    ASSERT_NE(listing, nullptr);
    const auto& entries = listing->payload.entries;
    EXPECT_TRUE(listing->payload.truncated);
    // Each message takes 2 * 8,192 = 16,384 bytes in the frame, so 200 of them need 3,276,800
    // bytes before any other field. These bounds are loose; the exact edge is checked by size
    // below.
    ASSERT_LT(entries.size(), 200u);
    ASSERT_GT(entries.size(), 150u);
    EXPECT_EQ(entries.front().timestamp_microseconds, 2'000'000u);  // the newest are kept
    EXPECT_EQ(entries.front().message, std::string(8192, '\\'));
    EXPECT_LE(encoded_size(answer), kMaxFrameBody);
    // One entry more would not have fitted.
    auto more = listing->payload;
    // All messages have one length and all stamps seven digits, so a copy of the last entry is as
    // large as the entry that was dropped next.
    more.entries.push_back(more.entries.back());
    EXPECT_GT(encoded_size(RootHelperResponse{response::LogsListing{std::move(more)}}),
              kMaxFrameBody);
}

}  // namespace
}  // namespace quorvane::root_helper_server
