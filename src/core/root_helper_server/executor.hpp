#pragma once

// The one place where the helper does work. A fail-closed dispatch table: an operation runs only
// when a rule for it is listed; every other operation, and every failure of a branch, is answered
// with `failure` and a code. No error text, detail or log line leaves this path.
//
// Adding an area's operations: write one branch per operation,
//
//   BranchResult<request::ProcessesList> list_processes(request::ProcessesList&& request,
//                                                       RootHelperState& state);
//
// that returns the answer its request is paired with or an ExecutorError made with
// ExecutorError::of from the component's error (a new component gets its code table declared
// below and defined beside its branches in operations/), and list it in kRules in executor.cpp:
// rule<request::ProcessesList, &list_processes>(). Tables the branches share between requests
// become members of RootHelperState (helper_state.hpp).

#include "core/containers/container_error.hpp"
#include "core/desktop_session/desktop_error.hpp"
#include "core/files/file_error.hpp"
#include "core/logs/logs_error.hpp"
#include "core/network/network_error.hpp"
#include "core/packages/package_error.hpp"
#include "core/processes/process_error.hpp"
#include "core/root_helper/request.hpp"
#include "core/root_helper/response.hpp"
#include "core/root_helper/root_helper_failure_code.hpp"
#include "core/root_helper_server/helper_state.hpp"
#include "core/schedules/schedule_error.hpp"
#include "core/services/service_error.hpp"
#include "core/storage/storage_error.hpp"
#include "core/terminal/terminal_error.hpp"
#include "core/user_worker_error/user_worker_error.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <span>
#include <utility>
#include <variant>

namespace quorvane::root_helper_server {

// The component whose error made a branch fail, in the order the failure tables are listed.
enum class ExecutorErrorKind {
    Desktop,
    Terminal,
    File,
    UserContext,
    Worker,
    Service,
    Logs,
    Packages,
    Processes,
    Storage,
    Network,
    Accounts,
    Schedules,
    Containers,
};

// What a failed branch produces: the component and the code its table chose. The component's
// error is converted where it is caught and then dropped, so nothing of it can reach the socket.
class ExecutorError {
public:
    ExecutorError() = default;
    ExecutorError(ExecutorErrorKind component, root_helper::RootHelperFailureCode code) noexcept
        : component_(component), code_(code) {}

    static ExecutorError of(const desktop_session::DesktopError& error) noexcept;
    static ExecutorError of(const terminal::TerminalError& error) noexcept;
    static ExecutorError of(const files::FileError& error) noexcept;
    static ExecutorError of(const schedules::ScheduleError& error) noexcept;
    static ExecutorError of(const processes::ProcessError& error) noexcept;
    static ExecutorError of(const storage::StorageError& error) noexcept;
    static ExecutorError of(const services::ServiceError& error) noexcept;
    static ExecutorError of(const logs::LogsError& error) noexcept;
    static ExecutorError of(const user_worker::UserWorkerError& error) noexcept;
    static ExecutorError of(const packages::PackageError& error) noexcept;
    static ExecutorError of(const network::NetworkError& error) noexcept;
    static ExecutorError of(const containers::ContainerError& error) noexcept;

    ExecutorErrorKind component() const noexcept { return component_; }
    root_helper::RootHelperFailureCode code() const noexcept { return code_; }

private:
    ExecutorErrorKind component_ = ExecutorErrorKind::Desktop;
    root_helper::RootHelperFailureCode code_ = root_helper::RootHelperFailureCode::Failed;
};

// The failure tables of the components, each defined beside its area's branches in operations/.
// A desktop that cannot be served (no graphical session, a back end not built) is "invalid", an
// unknown session "not_found", everything else "failed".
root_helper::RootHelperFailureCode failure_code(desktop_session::DesktopErrorKind kind) noexcept;
root_helper::RootHelperFailureCode failure_code(terminal::TerminalErrorKind kind) noexcept;
// The code of the same name as the answer `files::failure_of` gives.
root_helper::RootHelperFailureCode failure_code(const files::FileError& error) noexcept;
root_helper::RootHelperFailureCode failure_code(schedules::ScheduleErrorKind kind) noexcept;
root_helper::RootHelperFailureCode failure_code(processes::ProcessErrorKind kind) noexcept;
root_helper::RootHelperFailureCode failure_code(storage::StorageErrorKind kind) noexcept;
// Refused names and data systemd or journalctl gave that cannot be used are "invalid", a unit
// that is not there after the action "not_found", everything else "failed".
root_helper::RootHelperFailureCode failure_code(services::ServiceErrorKind kind) noexcept;
root_helper::RootHelperFailureCode failure_code(logs::LogsErrorKind kind) noexcept;
// The resolution of an execution user and the worker exchange: a refused name or account is
// "invalid", an unknown one "not_found", everything else "failed".
root_helper::RootHelperFailureCode failure_code(user_worker::UserWorkerErrorKind kind) noexcept;
root_helper::RootHelperFailureCode failure_code(packages::PackageErrorKind kind) noexcept;
root_helper::RootHelperFailureCode failure_code(network::NetworkErrorKind kind) noexcept;
// The inventory as root: no engine "not_found", output or a listing that cannot be used
// "invalid", everything else "failed".
root_helper::RootHelperFailureCode failure_code(containers::ContainerErrorKind kind) noexcept;

// What a branch produces: the answer `Answer`, or the error its code comes from.
template <class Answer>
using Answered = boost::system::result<Answer, ExecutorError>;

// What the branch of `Request` produces: the answer its request is paired with, or an error.
template <class Request>
using BranchResult = Answered<root_helper::AnswerOf<Request>>;

// One entry of the dispatch table: the operation index and the branch that runs it.
struct Rule {
    using Outcome = Answered<root_helper::RootHelperResponse>;
    using Branch = Outcome (*)(root_helper::RootHelperRequest& request, RootHelperState& state);
    std::size_t operation;
    Branch run;
};

// The rule of one operation, whose branch receives the operation's own alternative and whose
// answer becomes the response.
template <class Operation, BranchResult<Operation> (*Run)(Operation&&, RootHelperState&)>
constexpr Rule rule() noexcept {
    return {root_helper::AlternativeIndex<Operation, root_helper::RootHelperRequest>::value,
            [](root_helper::RootHelperRequest& request, RootHelperState& state) -> Rule::Outcome {
                auto answer = Run(std::get<Operation>(std::move(request)), state);
                if (!answer) return answer.error();
                return root_helper::RootHelperResponse{std::move(*answer)};
            }};
}

// Runs the request through `rules`: the listed branch's answer, `failure` with its error's
// code, or `failure` "failed" for an unlisted operation or a branch that threw. The request and
// everything taken from it are released before this returns.
root_helper::RootHelperResponse dispatch(root_helper::RootHelperRequest request,
                                         RootHelperState& state,
                                         std::span<const Rule> rules) noexcept;

// The executor: dispatch over the operations this build carries out. Blocks until the
// operation is over (external programs and workers run to completion inside it).
root_helper::RootHelperResponse execute_request(root_helper::RootHelperRequest request,
                                                RootHelperState& state) noexcept;

// The rules of the operations this build carries out; all others are answered "failed".
std::span<const Rule> executor_rules() noexcept;

}  // namespace quorvane::root_helper_server
