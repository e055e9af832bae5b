#include "core/root_helper/executor.hpp"

#include "core/root_helper/operations/network.hpp"

#include <algorithm>
#include <array>

namespace quorvane::root_helper {
namespace {

// Every operation the helper carries out; anything else is refused. The areas whose operations
// are not part of this build yet (terminals, files, services, logs, packages, processes,
// storage, accounts, schedules, containers, desktop sessions, user resolution) add their rules
// here as they arrive.
constexpr std::array kRules{
    rule<request::NetworkList, &list_network>(),
    rule<request::NetworkControl, &control_network>(),
};

}  // namespace

ExecutorError ExecutorError::of(const terminal::TerminalError& error) noexcept {
    return {ExecutorErrorKind::Terminal, failure_code(error.kind())};
}

ExecutorError ExecutorError::of(const files::FileError& error) noexcept {
    return {ExecutorErrorKind::File, failure_code(error)};
}

ExecutorError ExecutorError::of(const network::NetworkError& error) noexcept {
    return {ExecutorErrorKind::Network, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(network::NetworkErrorKind kind) noexcept {
    using enum network::NetworkErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case Validation:
    case MissingParameter:
    case InvalidOutput: return Code::Invalid;
    case CommandFailed:
    case OutputTooLarge:
    case InvalidJson:
    case Io: return Code::Failed;
    }
    return Code::Failed;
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
    using enum files::FileErrorKind;
    using Code = RootHelperFailureCode;
    switch (error.kind()) {  // no default: an error without a code does not build
    case NotFound: return Code::NotFound;
    case OtherCredential: return Code::Forbidden;
    case Capacity: return Code::Capacity;
    case InvalidPath:
    case Protected:
    case NotDirectory:
    case NotRegularFile: return Code::Invalid;
    case AlreadyExists: return Code::AlreadyExists;
    case InvalidOffset:
    case InvalidChunk:
    case Incomplete: return Code::Invalid;
    case InvalidFileName: return Code::Failed;
    case Io:
        switch (files::io_kind(error)) {
        case base::IoKind::NotFound: return Code::NotFound;
        case base::IoKind::PermissionDenied: return Code::Forbidden;
        case base::IoKind::AlreadyExists: return Code::AlreadyExists;
        case base::IoKind::Other: return Code::Failed;
        }
        return Code::Failed;
    case InternalState: return Code::Failed;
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

}  // namespace quorvane::root_helper
