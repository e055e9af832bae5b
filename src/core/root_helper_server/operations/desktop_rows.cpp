/*
 * Connects the three desktop requests to the desktop session code. Each row passes the shared host
 * state and a fresh set of tools, then wraps the result or maps the error to a failure code.
 * Because start, stop and status work on the same host state, which the idle test also reads, the
 * rows keep nothing of their own between requests.
 */
#include "core/root_helper_server/operations/desktop_rows.hpp"

#include "core/desktop_session/desktop_session.hpp"

namespace quorvane::root_helper_server {

namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;

namespace {

// Built anew for each call, so a runner replaced in the state is picked up by the next request.
desktop_session::DesktopTools tools_of(RootHelperState& state) {
    return {*state.runner, state.resolution};
}

}  // namespace

ExecutorError ExecutorError::of(const desktop_session::DesktopError& error) noexcept {
    return {ExecutorErrorKind::Desktop, failure_code(error.kind())};
}

RootHelperFailureCode failure_code(desktop_session::DesktopErrorKind kind) noexcept {
    using enum desktop_session::DesktopErrorKind;
    using Code = RootHelperFailureCode;
    // Only an unsupported desktop and a missing one get codes of their own; the six other kinds
    // all answer Failed.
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

BranchResult<request::DesktopStatus> query_desktop_status(request::DesktopStatus&& request,
                                                          RootHelperState& state) {
    // Status is asked by device and execution user, whereas start and stop pass the request's
    // owner.
    auto status = desktop_session::query_status(*state.desktop, tools_of(state), request.device_id,
                                                request.execution_user);
    if (!status) return ExecutorError::of(status.error());
    return response::DesktopStatus{std::move(*status)};
}

BranchResult<request::DesktopStart> start_desktop_session(request::DesktopStart&& request,
                                                          RootHelperState& state) {
    // The owner travels beside the request body as a separate argument, not as part of it.
    auto started = desktop_session::start_session(*state.desktop, tools_of(state), request.owner,
                                                  request.request);
    if (!started) return ExecutorError::of(started.error());
    return response::DesktopStarted{std::move(*started)};
}

BranchResult<request::DesktopStop> stop_desktop_session(request::DesktopStop&& request,
                                                        RootHelperState& state) {
    auto stopped = desktop_session::stop_session(*state.desktop, tools_of(state), request.owner,
                                                 request.request);
    if (!stopped) return ExecutorError::of(stopped.error());
    return response::DesktopStopped{*stopped};
}

}  // namespace quorvane::root_helper_server
