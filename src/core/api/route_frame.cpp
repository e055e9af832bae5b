/*
 * Shared steps for route handlers: authenticating the caller against a route's spec, checking a
 * requested execution user, and turning the handler's result into a response. The checks hand a
 * refusal back as an error value, which respond can turn into the failure response.
 */
#include "core/api/route_frame.hpp"

#include "core/api_error/failure_response.hpp"

namespace quorvane::api {

ApiResult<Caller> authenticate_route(const RouteRequest& request, const RouteSpec& route) {
    // The router hands GET handlers no body, so a GET is signed over the empty body.
    auto caller = authenticate_request(request.context, request.headers, method_text(route.method),
                                       route.path, request.body, route.capability);
    if (!caller) return caller.error();
    // Checked on the authenticated caller, in addition to whatever route.capability names; a
    // refusal here is returned in place of the caller.
    if (route.recheck_root) {
        if (auto granted = require_capability(*caller, protocol::capabilities::kTerminalRoot);
            !granted) {
            return granted.error();
        }
    }
    return caller;
}

ApiResult<void> require_user_context(const Caller& caller,
                                     const std::optional<std::string>& execution_user) {
    // Only an absent user skips the capability; an empty string counts as present and still needs
    // it.
    if (!execution_user) return {};
    return require_capability(caller, protocol::capabilities::kUserContext);
}

ApiResult<void> refuse_execution_user(const std::optional<std::string>& execution_user) {
    // Takes no caller, since no capability lifts this refusal.
    if (!execution_user) return {};
    return api_error::ApiError::validation(
        validation::ValidationError::invalid_field("terminal.execution_user"));
}

HttpResponse respond(ApiResult<HttpResponse> result) {
    if (result) return std::move(*result);
    return api_error::into_failure_response(std::move(result).error());
}

}  // namespace quorvane::api
