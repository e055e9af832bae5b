// The process operations through the real helper, the failure codes of the process errors, and
// the trim of a process listing to one frame.

#include "core/root_helper_server/operations/processes_rows.hpp"

#include "core/root_helper_server/executor.hpp"
#include "core/root_helper_server/frame_fit.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "child_support.hpp"
#include "support/helper_exchange.hpp"
#include "support/root_helper_process.hpp"

namespace quorvane::root_helper_server {
namespace response = root_helper::response;
using root_helper::kMaxFrameBody;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperResponse;

namespace {

using test_support::ask;
using test_support::Helper;
using test_support::system_tool;
using test_support::with_tools;

std::string control(std::uint64_t pid, std::uint64_t start, std::string_view action) {
    return fmt::format(
        R"({{"operation":"process_control","pid":{},"start_time_ticks":{},"action":"{}"}})", pid,
        start, action);
}

// A sleeping child; killed and reaped at the end unless the test reaped it.
processes::Child sleeping_child() {
    return processes::Child({system_tool("sleep").string(), "1000"});
}

TEST(ProcessOperations, ListAndSignalThroughTheHelper) {
    Helper helper(with_tools({"ps", "kill"}));
    auto child = sleeping_child();
    const auto pid = static_cast<std::uint64_t>(child.pid());

    // The child shows up with its identity; the spawn may still be starting the program, so
    // its name is not judged here.
    std::uint64_t start = 0;
    for (int attempt = 0; attempt < 100 && start == 0; ++attempt) {
        auto listing = ask(helper, R"({"operation":"processes_list"})");
        ASSERT_EQ(listing.at("result"), "processes_listing");
        EXPECT_EQ(listing.at("payload").at("truncated"), false);
        for (const auto& record : listing.at("payload").at("processes").as_array()) {
            if (record.at("pid") == pid) {
                start = record.at("start_time_ticks").to_number<std::uint64_t>();
            }
        }
    }
    ASSERT_NE(start, 0u);

    struct Case {
        std::string request;
        std::string code;
    };
    const Case refused[] = {
        {control(pid, start + 1, "kill"), "invalid"},  // another process's start time
        {control(pid, 0, "kill"), "invalid"},
        {control(0, start, "kill"), "invalid"},
    };
    for (const auto& c : refused) {
        auto answer = ask(helper, c.request);
        EXPECT_EQ(answer.at("result"), "failure") << c.request;
        EXPECT_EQ(answer.at("code"), boost::json::value(c.code)) << c.request;
    }
    auto done = ask(helper, control(pid, start, "terminate"));
    ASSERT_EQ(done.at("result"), "process_controlled");
    EXPECT_EQ(done.at("payload").at("pid"), pid);
    EXPECT_EQ(done.at("payload").at("start_time_ticks"), start);
    EXPECT_EQ(done.at("payload").at("action"), "terminate");
    // Terminated by the one control that named it rightly: the refused kills sent nothing.
    EXPECT_EQ(child.wait_signal(), SIGTERM);

    auto gone = ask(helper, control(pid, start, "kill"));
    EXPECT_EQ(gone.at("code"), "not_found");
}

TEST(ExecutorFailureCodes, ProcessErrors) {
    using Code = RootHelperFailureCode;
    using P = processes::ProcessErrorKind;
    const std::pair<P, Code> process_codes[] = {
        {P::InvalidRequest, Code::Invalid},   {P::NotFound, Code::NotFound},
        {P::IdentityMismatch, Code::Invalid}, {P::PermissionDenied, Code::Forbidden},
        {P::CommandFailed, Code::Failed},     {P::InvalidOutput, Code::Invalid},
        {P::OutputTooLarge, Code::Failed},    {P::Io, Code::Failed},
    };
    for (const auto& [kind, code] : process_codes) EXPECT_EQ(failure_code(kind), code);
    EXPECT_EQ(ExecutorError::of(processes::ProcessError{P::NotFound}).component(),
              ExecutorErrorKind::Processes);
}

TEST(FrameFit, FittingPrefix) {
    // Entries of 10 bytes each after a head of 5.
    const auto size = [](std::size_t n) { return 5 + 10 * n; };
    EXPECT_EQ(fitting_prefix(0, size, 100), 0u);
    EXPECT_EQ(fitting_prefix(9, size, 100), 9u);
    EXPECT_EQ(fitting_prefix(10, size, 100), 9u);
    EXPECT_EQ(fitting_prefix(1'000, size, 105), 10u);
    EXPECT_EQ(fitting_prefix(1'000, size, 4), 0u);
}

payloads::ProcessRecordPayload process(std::uint32_t pid, std::string command_line) {
    payloads::ProcessRecordPayload r;
    r.pid = pid;
    r.start_time_ticks = 100 + pid;
    r.user = "root";
    r.state = "S";
    r.thread_count = 1;
    r.command = "java";
    r.command_line = std::move(command_line);
    return r;
}

TEST(FrameFit, ALongProcessListingIsCutToAPidOrderedPrefix) {
    struct Case {
        std::string name;
        std::size_t count;
        char fill;
    };
    // 750 lines of 4,000 characters pass the frame; 400 lines of quotes, which JSON writes as
    // two bytes each, do too.
    const Case cases[] = {{"plain", 750, 'a'}, {"quotes", 400, '"'}, {"backslashes", 400, '\\'}};
    for (const auto& c : cases) {
        payloads::ProcessesListingPayload listing;
        for (std::uint32_t pid = 1; pid <= c.count; ++pid) {
            listing.processes.push_back(process(pid, std::string(4'000, c.fill)));
        }
        const auto fitted = fit_processes_listing(listing);
        const auto& kept = fitted.payload.processes;
        EXPECT_TRUE(fitted.payload.truncated) << c.name;
        ASSERT_LT(kept.size(), c.count) << c.name;
        ASSERT_GT(kept.size(), 0u) << c.name;
        EXPECT_EQ(kept.back().pid, kept.size()) << c.name;  // the lowest pids stay
        EXPECT_LE(encoded_size(RootHelperResponse(fitted)), kMaxFrameBody) << c.name;
        response::ProcessesListing one_more = fitted;
        one_more.payload.processes.push_back(listing.processes[kept.size()]);
        EXPECT_GT(encoded_size(RootHelperResponse(one_more)), kMaxFrameBody) << c.name;
    }
    // A listing that fits is answered as it is.
    payloads::ProcessesListingPayload small;
    small.processes = {process(1, "java -jar x")};
    const auto fitted = fit_processes_listing(small);
    EXPECT_FALSE(fitted.payload.truncated);
    EXPECT_EQ(fitted.payload.processes.size(), 1u);
}

}  // namespace
}  // namespace quorvane::root_helper_server
