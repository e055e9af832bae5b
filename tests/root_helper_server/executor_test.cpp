#include "core/root_helper_server/executor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::encode_response;
using root_helper::kOperationCount;
using root_helper::operation_tag;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperRequest;
using root_helper::RootHelperResponse;

namespace {

using Code = RootHelperFailureCode;

// Every operation, as a default value of its alternative.
RootHelperRequest request_of(std::size_t index) {
    RootHelperRequest out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == index ? (out.emplace<I>(), 0) : 0), ...);
    }
    (std::make_index_sequence<kOperationCount>{});
    return out;
}

std::string outcome(const RootHelperResponse& response) {
    return encode_response(response);
}

TEST(Executor, OperationsOutsideTheTableAnswerFailed) {
    RootHelperState state;
    for (std::size_t i = 0; i < kOperationCount; ++i) {
        auto request = request_of(i);
        SCOPED_TRACE(operation_tag(request));
        const bool listed =
            std::ranges::find(executor_rules(), i, &Rule::operation) != executor_rules().end();
        if (listed) continue;
        EXPECT_EQ(outcome(execute_request(std::move(request), state)),
                  R"({"result":"failure","code":"failed"})");
    }
}

BranchResult<request::ProcessesList> answers(request::ProcessesList&&, RootHelperState&) {
    return response::ProcessesListing{};
}
BranchResult<request::FileList> fails_with_a_file_error(request::FileList&& r, RootHelperState&) {
    if (r.path == "/missing") {
        return ExecutorError::of(
            files::FileError{files::FileErrorKind::Io, Cause::os_errno(ENOENT)});
    }
    return ExecutorError::of(terminal::TerminalError{terminal::TerminalErrorKind::Capacity});
}
BranchResult<request::StorageList> throws(request::StorageList&&, RootHelperState&) {
    throw std::runtime_error("no text of this may reach the socket");
}

TEST(Executor, DispatchRunsOnlyListedBranchesAndAnswersTheirCodes) {
    constexpr std::array rules{
        rule<request::ProcessesList, &answers>(),
        rule<request::FileList, &fails_with_a_file_error>(),
        rule<request::StorageList, &throws>(),
    };
    RootHelperState state;
    const struct {
        const char* name;
        RootHelperRequest request;
        std::string want;
    } cases[] = {
        {"listed, answered", request::ProcessesList{},
         R"({"result":"processes_listing","payload":{"processes":[],"truncated":false}})"},
        {"listed, component error", request::FileList{"/missing", std::nullopt},
         R"({"result":"failure","code":"not_found"})"},
        {"listed, other component", request::FileList{"/x", std::nullopt},
         R"({"result":"failure","code":"capacity"})"},
        {"branch that throws", request::StorageList{}, R"({"result":"failure","code":"failed"})"},
        {"not listed", request::NetworkList{}, R"({"result":"failure","code":"failed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(dispatch(c.request, state, rules)), c.want);
    }
}

TEST(FailureCodes, TerminalErrors) {
    using enum terminal::TerminalErrorKind;
    const struct {
        terminal::TerminalErrorKind kind;
        Code code;
    } cases[] = {
        {NotFound, Code::NotFound},  {OtherCredential, Code::Forbidden},
        {Capacity, Code::Capacity},  {InvalidExecutionUser, Code::Invalid},
        {Pty, Code::Failed},         {Io, Code::Failed},
        {ReaderStart, Code::Failed}, {InternalState, Code::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(terminal::describe(c.kind).name);
        EXPECT_EQ(failure_code(c.kind), c.code);
    }
    const auto error = ExecutorError::of(terminal::TerminalError{Pty, Cause::text("no pty")});
    EXPECT_EQ(error.component(), ExecutorErrorKind::Terminal);
    EXPECT_EQ(error.code(), Code::Failed);
}

TEST(FailureCodes, FileErrorsAndTheKindsOfTheirSystemErrors) {
    using enum files::FileErrorKind;
    const struct {
        const char* name;
        files::FileError error;
        Code code;
    } cases[] = {
        {"NotFound", {NotFound}, Code::NotFound},
        {"OtherCredential", {OtherCredential}, Code::Forbidden},
        {"Capacity", {Capacity}, Code::Capacity},
        {"InvalidPath", {InvalidPath}, Code::Invalid},
        {"Protected", {Protected}, Code::Invalid},
        {"NotDirectory", {NotDirectory}, Code::Invalid},
        {"NotRegularFile", {NotRegularFile}, Code::Invalid},
        {"AlreadyExists", {AlreadyExists}, Code::AlreadyExists},
        {"InvalidOffset", {InvalidOffset}, Code::Invalid},
        {"InvalidChunk", {InvalidChunk}, Code::Invalid},
        {"Incomplete", {Incomplete}, Code::Invalid},
        {"InvalidFileName", {InvalidFileName}, Code::Failed},
        {"InternalState", {InternalState}, Code::Failed},
        {"Io ENOENT", {Io, Cause::os_errno(ENOENT)}, Code::NotFound},
        {"Io EACCES", {Io, Cause::os_errno(EACCES)}, Code::Forbidden},
        {"Io EPERM", {Io, Cause::os_errno(EPERM)}, Code::Forbidden},
        {"Io EEXIST", {Io, Cause::os_errno(EEXIST)}, Code::AlreadyExists},
        {"Io EIO", {Io, Cause::os_errno(EIO)}, Code::Failed},
        {"Io ENOSPC", {Io, Cause::os_errno(ENOSPC)}, Code::Failed},
        {"Io without a system error", {Io, Cause::text("short write")}, Code::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_code(c.error), c.code);
        EXPECT_EQ(ExecutorError::of(c.error).component(), ExecutorErrorKind::File);
    }
}

}  // namespace
}  // namespace quorvane::root_helper_server
