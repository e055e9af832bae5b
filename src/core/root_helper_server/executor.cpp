#include "core/root_helper_server/executor.hpp"

#include "core/root_helper_server/operations/accounts.hpp"
#include "core/root_helper_server/operations/containers.hpp"
#include "core/root_helper_server/operations/desktop.hpp"
#include "core/root_helper_server/operations/files.hpp"
#include "core/root_helper_server/operations/network.hpp"
#include "core/root_helper_server/operations/packages.hpp"
#include "core/root_helper_server/operations/processes.hpp"
#include "core/root_helper_server/operations/schedules.hpp"
#include "core/root_helper_server/operations/services.hpp"
#include "core/root_helper_server/operations/storage.hpp"
#include "core/root_helper_server/operations/terminal.hpp"
#include "core/root_helper_server/operations/users.hpp"

#include <algorithm>
#include <array>

namespace quorvane::root_helper {
namespace {

// Every operation the helper carries out, one rule each, bound to the area's row in
// operations/; anything else is refused.
constexpr std::array kRules{
    rule<request::FileList, &list_files>(),
    rule<request::FileRead, &read_file_chunk>(),
    rule<request::FileWriteStart, &start_file_upload>(),
    rule<request::FileWriteChunk, &write_file_chunk>(),
    rule<request::FileWriteFinish, &finish_file_upload>(),
    rule<request::FileCreateDirectory, &create_file_directory>(),
    rule<request::FileMove, &move_file_entry>(),
    rule<request::FileDelete, &delete_file_entry>(),
    rule<request::ProcessesList, &list_processes>(),
    rule<request::ProcessControl, &control_process>(),
    rule<request::StorageList, &list_storage>(),
    rule<request::SchedulesList, &list_schedules>(),
    rule<request::ScheduleControl, &control_schedule>(),
    rule<request::ServiceControl, &control_service>(),
    rule<request::LogsQuery, &query_logs>(),
    rule<request::AccountsList, &list_accounts>(),
    rule<request::AuthorizedKeys, &read_authorized_keys>(),
    rule<request::AccountControl, &control_account>(),
    rule<request::ResolveUser, &resolve_user>(),
    rule<request::Open, &open_terminal_session>(),
    rule<request::Write, &write_terminal_input>(),
    rule<request::Read, &read_terminal_output>(),
    rule<request::Resize, &resize_terminal_session>(),
    rule<request::Close, &close_terminal_session>(),
    rule<request::PackagesQuery, &query_packages>(),
    rule<request::PackageAction, &run_package_action>(),
    rule<request::NetworkList, &list_network>(),
    rule<request::NetworkControl, &control_network>(),
    rule<request::ContainersList, &list_user_containers>(),
    rule<request::RootContainersList, &list_root_containers>(),
    rule<request::DesktopStatus, &query_desktop_status>(),
    rule<request::DesktopStart, &start_desktop_session>(),
    rule<request::DesktopStop, &stop_desktop_session>(),
};

}  // namespace

ExecutorError ExecutorError::of(const desktop_session::DesktopError& error) noexcept {
    return {ExecutorErrorKind::Desktop, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(desktop_session::DesktopErrorKind kind) noexcept {
    using enum desktop_session::DesktopErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case Unsupported: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case User:
    case Io:
    case Validation:
    case Json:
    case HostProtocol:
    case HostFailed: return Code::Failed;
    }
    return Code::Failed;
}

ExecutorError ExecutorError::of(const terminal::TerminalError& error) noexcept {
    return {ExecutorErrorKind::Terminal, failure_code(error.kind())};
}

ExecutorError ExecutorError::of(const files::FileError& error) noexcept {
    return {ExecutorErrorKind::File, failure_code(error)};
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

RootHelperFailureCode failure_code(const files::FileError& error) noexcept {
    using enum files::FileFailure;
    using Code = RootHelperFailureCode;
    switch (files::failure_of(error)) {  // no default: an answer without a code does not build
    case NotFound: return Code::NotFound;
    case Forbidden: return Code::Forbidden;
    case Capacity: return Code::Capacity;
    case AlreadyExists: return Code::AlreadyExists;
    case Invalid: return Code::Invalid;
    case Failed: return Code::Failed;
    }
    return Code::Failed;
}

RootHelperResponse dispatch(RootHelperRequest request, RootHelperState& state,
                            std::span<const Rule> rules) noexcept {
    const auto rule = std::ranges::find(rules, request.index(), &Rule::operation);
    if (rule == rules.end()) return failure(RootHelperFailureCode::Failed);
    try {
        auto outcome = rule->run(request, state);
        if (!outcome) return failure(outcome.error().code());
        return std::move(*outcome);
    } catch (...) {
        // A branch that throws (memory exhausted, a library's exception) has failed; what it
        // says stays here.
        return failure(RootHelperFailureCode::Failed);
    }
}

std::span<const Rule> executor_rules() noexcept {
    return kRules;
}

RootHelperResponse execute_request(RootHelperRequest request, RootHelperState& state) noexcept {
    return dispatch(std::move(request), state, kRules);
}

ExecutorError ExecutorError::of(const processes::ProcessError& error) noexcept {
    return {ExecutorErrorKind::Processes, failure_code(error.kind())};
}

ExecutorError ExecutorError::of(const storage::StorageError& error) noexcept {
    return {ExecutorErrorKind::Storage, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(processes::ProcessErrorKind kind) noexcept {
    using enum processes::ProcessErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidRequest: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case IdentityMismatch: return Code::Invalid;
    case PermissionDenied: return Code::Forbidden;
    case CommandFailed: return Code::Failed;
    case InvalidOutput: return Code::Invalid;
    case OutputTooLarge:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

RootHelperFailureCode failure_code(storage::StorageErrorKind kind) noexcept {
    using enum storage::StorageErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case Validation: return Code::Invalid;
    case FindmntFailed:
    case LsblkFailed:
    case Json:
    case FindmntOutputTooLarge:
    case LsblkOutputTooLarge:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

ExecutorError ExecutorError::of(const services::ServiceError& error) noexcept {
    return {ExecutorErrorKind::Service, failure_code(error.kind())};
}

ExecutorError ExecutorError::of(const logs::LogsError& error) noexcept {
    return {ExecutorErrorKind::Logs, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(services::ServiceErrorKind kind) noexcept {
    using enum services::ServiceErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidName:
    case InvalidData: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case NotPermitted: return Code::Forbidden;
    case OperationFailed:
    case TooMuchData:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

RootHelperFailureCode failure_code(logs::LogsErrorKind kind) noexcept {
    using enum logs::LogsErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidQuery:
    case InvalidData: return Code::Invalid;
    case CommandFailed:
    case TooMuchData:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

ExecutorError ExecutorError::of(const user_worker::UserWorkerError& error) noexcept {
    return {ExecutorErrorKind::UserContext, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(user_worker::UserWorkerErrorKind kind) noexcept {
    using enum user_worker::UserWorkerErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidUsername: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case InvalidAccount:
    case NotLoginUser: return Code::Invalid;
    case MessageTooLarge:
    case WorkerFailed:
    case WorkerMustBeUnprivileged:
    case Io:
    case Json: return Code::Failed;
    }
    return Code::Failed;
}

ExecutorError ExecutorError::of(const packages::PackageError& error) noexcept {
    return {ExecutorErrorKind::Packages, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(packages::PackageErrorKind kind) noexcept {
    using enum packages::PackageErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidRequest:
    case InvalidOutput: return Code::Invalid;
    case NotSupported: return Code::NotFound;
    case CommandFailed:
    case OutputTooLarge:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

ExecutorError ExecutorError::of(const network::NetworkError& error) noexcept {
    return {ExecutorErrorKind::Network, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(network::NetworkErrorKind kind) noexcept {
    using enum network::NetworkErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case Validation:
    case MissingParameter: return Code::Invalid;
    case CommandFailed:
    case OutputTooLarge:
    case InvalidJson:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

ExecutorError ExecutorError::of(const containers::ContainerError& error) noexcept {
    return {ExecutorErrorKind::Containers, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(containers::ContainerErrorKind kind) noexcept {
    using enum containers::ContainerErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case NoEngine: return Code::NotFound;
    case CommandFailed: return Code::Failed;
    case InvalidOutput: return Code::Invalid;
    case OutputTooLarge: return Code::Failed;
    case Validation: return Code::Invalid;
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

}  // namespace quorvane::root_helper
