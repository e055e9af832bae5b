#include "core/root_helper_server/operations/terminal_rows.hpp"

#include "core/accounts/resolve_execution_user.hpp"
#include "core/terminal/session_table.hpp"

namespace quorvane::root_helper_server {

namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;

using terminal::TerminalError;
using terminal::TerminalErrorKind;

ExecutorError ExecutorError::of(const terminal::TerminalError& error) noexcept {
    return {ExecutorErrorKind::Terminal, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(terminal::TerminalErrorKind kind) noexcept {
    using enum terminal::TerminalErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case NotFound: return Code::NotFound;
    case OtherCredential: return Code::Forbidden;
    case Capacity: return Code::Capacity;
    case InvalidExecutionUser: return Code::Invalid;
    case Pty:
    case Io:
    case ReaderStart:
    case InternalState: return Code::Failed;
    }
    return Code::Failed;
}

BranchResult<request::Open> open_terminal_session(request::Open&& request, RootHelperState& state) {
    std::optional<payloads::UserResolvedPayload> account;
    if (request.execution_user) {
        auto resolved = accounts::resolve_execution_user(*state.runner, *request.execution_user,
                                                         state.resolution);
        // Whatever stopped the resolution, the open answers as for an invalid user and starts
        // nothing.
        if (!resolved)
            return ExecutorError::of(TerminalError{TerminalErrorKind::InvalidExecutionUser});
        account = std::move(*resolved);
    }
    const auto command = terminal::build_shell_command(account);
    auto opened = terminal::spawn_session(
        *state.terminals, request.owner, request.columns, request.rows, command,
        account ? std::optional<std::string>(account->username) : std::nullopt);
    if (!opened) return ExecutorError::of(opened.error());
    return response::Opened{*opened};
}

BranchResult<request::Write> write_terminal_input(request::Write&& request,
                                                  RootHelperState& state) {
    auto written = terminal::write_input(*state.terminals, request.owner, request.session_id,
                                         request.data, request.execution_user);
    if (!written) return ExecutorError::of(written.error());
    return response::Accepted{};
}

BranchResult<request::Read> read_terminal_output(request::Read&& request, RootHelperState& state) {
    auto output = terminal::read_output(*state.terminals, request.owner, request.session_id,
                                        request.cursor, request.execution_user);
    if (!output) return ExecutorError::of(output.error());
    return response::Output{std::move(*output)};
}

BranchResult<request::Resize> resize_terminal_session(request::Resize&& request,
                                                      RootHelperState& state) {
    auto resized = terminal::resize_session(*state.terminals, request.owner, request.session_id,
                                            request.columns, request.rows, request.execution_user);
    if (!resized) return ExecutorError::of(resized.error());
    return response::Resized{};
}

BranchResult<request::Close> close_terminal_session(request::Close&& request,
                                                    RootHelperState& state) {
    auto closed = terminal::close_session(*state.terminals, request.owner, request.session_id,
                                          request.execution_user);
    if (!closed) return ExecutorError::of(closed.error());
    return response::Closed{};
}

}  // namespace quorvane::root_helper_server
