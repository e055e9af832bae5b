// The ten terminal routes. /v1/terminal/* without an execution user run in this process (the
// daemon's sandboxed shells); with one they go to the root helper, which runs the login user's
// shell. /v1/root-terminal/* always go to the helper and refuse an execution user.

#include "core/api/helper_call.hpp"
#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/base/base64.hpp"
#include "core/payloads/terminal_records.hpp"
#include "core/terminal/session_table.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/terminal_rules.hpp"

#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;
using validation::ValidationError;

// Limit handed to the base64 check of a read reply, for output from this process and from the
// helper alike.
constexpr std::size_t kMaxOutputBytes = 49'152;

// The two families: the capability, the further rule and where the work runs.
enum class Family { User, Root };

// The five routes of a terminal family; a family's routes share its capability.
struct TerminalRoutes {
    // The two tables below fill these members by position, and all five have the same type.
    // Swapping `input` and `read` here would still compile, but `kTerminalRoutes.input` would then
    // hold the /v1/terminal/read spec while `terminal_routes` binds it to the `input` handler.
    RouteSpec open, input, read, resize, close;
};

// Shells as the daemon's account (sandboxed), or with an execution user as that login user
// through the root helper.
constexpr TerminalRoutes kTerminalRoutes{
    {Method::Post, "/v1/terminal/open", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalOpen},
    {Method::Post, "/v1/terminal/input", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalInput},
    {Method::Post, "/v1/terminal/read", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalRead},
    {Method::Post, "/v1/terminal/resize", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalResize},
    {Method::Post, "/v1/terminal/close", protocol::capabilities::kTerminalPty, false,
     protocol::kinds::kTerminalClose},
};

// Root shells in the root helper.
constexpr TerminalRoutes kRootTerminalRoutes{
    {Method::Post, "/v1/root-terminal/open", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalOpen},
    {Method::Post, "/v1/root-terminal/input", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalInput},
    {Method::Post, "/v1/root-terminal/read", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalRead},
    {Method::Post, "/v1/root-terminal/resize", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalResize},
    {Method::Post, "/v1/root-terminal/close", protocol::capabilities::kTerminalRoot, false,
     protocol::kinds::kTerminalClose},
};

// Returns a reference to a namespace-scope constant, so the handlers can keep it across their
// suspensions.
const TerminalRoutes& routes_of(Family family) {
    return family == Family::User ? kTerminalRoutes : kRootTerminalRoutes;
}

// Further rule B for the user family (kUserContext with an execution user), D for the root
// family (no execution user at all). True when the work goes to the helper.
ApiResult<bool> further_rule(Family family, const Caller& caller,
                             const std::optional<std::string>& execution_user) {
    // The root family is settled here and never reaches `require_user_context`; an execution user
    // is an error for it, not something to ignore.
    if (family == Family::Root) {
        if (auto refused = refuse_execution_user(execution_user); !refused) {
            return refused.error();
        }
        // Because this is true for each accepted root request, the local session table only sees
        // requests of the user family.
        return true;
    }
    // This runs with or without an execution user, so the plain sandboxed case must pass it too.
    if (auto granted = require_user_context(caller, execution_user); !granted) {
        return granted.error();
    }
    // Only presence counts, not the text. A user request naming "alice" gives true and goes to the
    // helper; one without the field gives false and runs here. False is a success, so callers must
    // first test the result for an error and only then dereference it to choose the side.
    return execution_user.has_value();
}

// Open, input, resize and close all answer with just the session id; the route supplies the
// response kind. Read builds its own reply because it carries output.
HttpResponse session_reply(const RouteSpec& route, const base::Uuid& session_id) {
    return protocol::reply(route.kinds.response, payloads::TerminalSessionPayload{session_id});
}

// The read reply check, whichever side answered.
validation::Result<> check_output(const payloads::TerminalOutputPayload& output) {
    // Equal cursors are allowed, so a read that moves nothing forward passes: 100 to 100 is
    // accepted, 100 to 99 is refused. The limit itself is refused for `next_cursor`, and since
    // `cursor` cannot exceed `next_cursor`, a reply that passes has both below the limit.
    if (output.next_cursor < output.cursor || output.next_cursor >= validation::kSafeIntegerLimit) {
        return ValidationError::invalid_field("terminal.output.cursor");
    }
    return validation::check_base64_data(output.data, "terminal.output.data", kMaxOutputBytes,
                                         true);
}

// Turns a result of the local session functions into an API result. It takes the result by value,
// so callers move theirs in and must not read it afterwards.
template <class T>
ApiResult<T> from_terminal(terminal::Result<T> result) {
    if (!result) return ApiError::terminal(std::move(result).error());
    // A void result has nothing to dereference, so success is an empty result. The test must be
    // `if constexpr`: the other branch would not compile for void.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Counterpart of `from_terminal` for helper answers. It has no branch for void, so it fits only
// answers that carry a value.
template <class T>
ApiResult<T> from_helper(root_helper::Result<T> result) {
    if (!result) return ApiError::root_helper(std::move(result).error());
    return std::move(*result);
}

// Sets the pattern that the other four handlers follow: accept and validate the body, apply the
// family's further rule, then do the work on one side and reply. The helper branch returns on its
// own, so the code below it is the local path.
asio::awaitable<ApiResult<HttpResponse>> open(const RouteRequest& request, Family family) {
    const auto& route = routes_of(family).open;
    auto accepted = accept_post<payloads::TerminalOpenPayload>(request, route,
                                                               validation::validate_terminal_open);
    if (!accepted) co_return accepted.error();
    // `p` refers into `accepted`, which lives in the coroutine frame, so it stays usable after
    // each co_await as long as `accepted` is not moved from.
    const auto& p = accepted->payload;
    // This needs both the authenticated caller and the parsed body, so it can only follow
    // `accept_post`. It must come before any work, as it also decides which side does it.
    auto to_helper = further_rule(family, *accepted, p.execution_user);
    if (!to_helper) co_return to_helper.error();
    if (*to_helper) {
        auto call =
            call_helper(request, root_helper::request::Open{accepted->credential_id, p.columns,
                                                            p.rows, p.execution_user});
        auto answer = co_await std::move(call);
        auto opened = from_helper(std::move(answer));
        if (!opened) co_return opened.error();
        co_return session_reply(route, opened->session_id);
    }
    // The job copies the values it needs and holds no reference to `p` or `accepted`. Only the
    // table is shared, through a pointer into the request's context, so that context must outlive
    // the job.
    auto job = [table = &request.context.tables.terminal_sessions, owner = accepted->credential_id,
                columns = p.columns,
                rows = p.rows] { return terminal::open_session(*table, owner, columns, rows); };
    // Two layers of failure come back: `ran` itself fails if the job gave no result, and the
    // result inside it can still hold a terminal error, which `from_terminal` converts. Both must
    // be tested before the id is used.
    auto ran = co_await run_blocking(request, std::move(job));
    if (!ran) co_return ran.error();
    auto id = from_terminal(std::move(*ran));
    if (!id) co_return id.error();
    co_return session_reply(route, *id);
}

// Decodes the data once, before the side is chosen, so the helper and the local session both
// receive raw bytes and never the base64 text.
asio::awaitable<ApiResult<HttpResponse>> input(const RouteRequest& request, Family family) {
    const auto& route = routes_of(family).input;
    auto accepted = accept_post<payloads::TerminalInputPayload>(
        request, route, validation::validate_terminal_input);
    if (!accepted) co_return accepted.error();
    const auto& p = accepted->payload;
    auto to_helper = further_rule(family, *accepted, p.execution_user);
    if (!to_helper) co_return to_helper.error();
    // The rule above made sure that it decodes.
    auto bytes = base::decode_base64(p.data);
    // Kept even so, because `*bytes` below would be undefined on an empty result; a failure is
    // reported as a validation error on the data field.
    if (!bytes)
        co_return ApiError::validation(ValidationError::invalid_field("terminal.input.data"));
    if (*to_helper) {
        // Moving the bytes out is fine here, because this branch always returns and the local path
        // below never sees the emptied buffer.
        auto call =
            call_helper(request, root_helper::request::Write{accepted->credential_id, p.session_id,
                                                             std::move(*bytes), p.execution_user});
        auto answer = co_await std::move(call);
        auto written = from_helper(std::move(answer));
        if (!written) co_return written.error();
        // Nothing from the helper's answer is used beyond its success; the id sent back is the one
        // the client gave.
        co_return session_reply(route, p.session_id);
    }
    // The closure owns the decoded bytes, so they live as long as the job does, and moving the
    // closure on avoids copying them here.
    auto job = [table = &request.context.tables.terminal_sessions, owner = accepted->credential_id,
                id = p.session_id, data = std::move(*bytes)] {
        return terminal::write_input(*table, owner, id, data, std::nullopt);
    };
    auto ran = co_await run_blocking(request, std::move(job));
    if (!ran) co_return ran.error();
    if (auto written = from_terminal(std::move(*ran)); !written) co_return written.error();
    co_return session_reply(route, p.session_id);
}

// Unlike the other handlers, both sides meet again after the branch, so that one check and one
// reply serve either source.
asio::awaitable<ApiResult<HttpResponse>> read(const RouteRequest& request, Family family) {
    const auto& route = routes_of(family).read;
    auto accepted = accept_post<payloads::TerminalReadPayload>(request, route,
                                                               validation::validate_terminal_read);
    if (!accepted) co_return accepted.error();
    const auto& p = accepted->payload;
    auto to_helper = further_rule(family, *accepted, p.execution_user);
    if (!to_helper) co_return to_helper.error();
    // Starts as an error only because the result must hold something. Each branch assigns it or
    // returns early, so this value is not what a client gets.
    ApiResult<payloads::TerminalOutputPayload> output = ApiError::internal_state();
    if (*to_helper) {
        auto call =
            call_helper(request, root_helper::request::Read{accepted->credential_id, p.session_id,
                                                            p.cursor, p.execution_user});
        auto answer = co_await std::move(call);
        auto read_back = from_helper(std::move(answer));
        if (!read_back) co_return read_back.error();
        // Only the output is taken from the helper's answer; it then passes the same check as
        // local output.
        output = std::move(read_back->output);
    } else {
        auto job = [table = &request.context.tables.terminal_sessions,
                    owner = accepted->credential_id, id = p.session_id, cursor = p.cursor] {
            return terminal::read_output(*table, owner, id, cursor, std::nullopt);
        };
        auto ran = co_await run_blocking(request, std::move(job));
        if (!ran) co_return ran.error();
        // This may store a terminal error instead of output, which is why `output` is tested again
        // after the branch.
        output = from_terminal(std::move(*ran));
    }
    if (!output) co_return output.error();
    // The check must stay below the error test, since it dereferences `output`, and above the
    // reply, so that output with a bad cursor or bad data is never sent.
    if (auto checked = check_reply(check_output(*output)); !checked) co_return checked.error();
    co_return protocol::reply(route.kinds.response, *output);
}

// The new size goes to whichever side holds the session, and the reply repeats only the session
// id, not the size.
asio::awaitable<ApiResult<HttpResponse>> resize(const RouteRequest& request, Family family) {
    const auto& route = routes_of(family).resize;
    auto accepted = accept_post<payloads::TerminalResizePayload>(
        request, route, validation::validate_terminal_resize);
    if (!accepted) co_return accepted.error();
    const auto& p = accepted->payload;
    auto to_helper = further_rule(family, *accepted, p.execution_user);
    if (!to_helper) co_return to_helper.error();
    if (*to_helper) {
        auto call =
            call_helper(request, root_helper::request::Resize{accepted->credential_id, p.session_id,
                                                              p.columns, p.rows, p.execution_user});
        auto answer = co_await std::move(call);
        auto resized = from_helper(std::move(answer));
        if (!resized) co_return resized.error();
        co_return session_reply(route, p.session_id);
    }
    // Reached only by user-family requests without an execution user, since the others have
    // already returned from the helper branch.
    auto job = [table = &request.context.tables.terminal_sessions, owner = accepted->credential_id,
                id = p.session_id, columns = p.columns, rows = p.rows] {
        return terminal::resize_session(*table, owner, id, columns, rows, std::nullopt);
    };
    auto ran = co_await run_blocking(request, std::move(job));
    if (!ran) co_return ran.error();
    if (auto resized = from_terminal(std::move(*ran)); !resized) co_return resized.error();
    co_return session_reply(route, p.session_id);
}

// Validates with the shared optional-username check instead of a terminal rule of its own. The
// session id gets no check here; whether such a session exists is left to the side that closes it.
asio::awaitable<ApiResult<HttpResponse>> close(const RouteRequest& request, Family family) {
    const auto& route = routes_of(family).close;
    auto accepted = accept_post<payloads::TerminalClosePayload>(
        request, route, validation::check_optional_username);
    if (!accepted) co_return accepted.error();
    const auto& p = accepted->payload;
    auto to_helper = further_rule(family, *accepted, p.execution_user);
    if (!to_helper) co_return to_helper.error();
    if (*to_helper) {
        auto call = call_helper(
            request,
            root_helper::request::Close{accepted->credential_id, p.session_id, p.execution_user});
        auto answer = co_await std::move(call);
        auto closed = from_helper(std::move(answer));
        if (!closed) co_return closed.error();
        co_return session_reply(route, p.session_id);
    }
    // The credential id is passed as the owner next to the session id, as in the other local jobs,
    // so the lookup has both to go by.
    auto job = [table = &request.context.tables.terminal_sessions, owner = accepted->credential_id,
                id = p.session_id] {
        return terminal::close_session(*table, owner, id, std::nullopt);
    };
    auto ran = co_await run_blocking(request, std::move(job));
    if (!ran) co_return ran.error();
    if (auto closed = from_terminal(std::move(*ran)); !closed) co_return closed.error();
    co_return session_reply(route, p.session_id);
}

}  // namespace

// Each handler is bound twice, once per family. The spec and the family argument must agree,
// because a handler looks up its own spec through `routes_of`: binding `kRootTerminalRoutes.open`
// with `Family::User` would accept the root path under the spec of /v1/terminal/open.
std::span<const Route> terminal_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kTerminalRoutes.open, answered<&open, Family::User>),
        bind_route(kTerminalRoutes.input, answered<&input, Family::User>),
        bind_route(kTerminalRoutes.read, answered<&read, Family::User>),
        bind_route(kTerminalRoutes.resize, answered<&resize, Family::User>),
        bind_route(kTerminalRoutes.close, answered<&close, Family::User>),
        bind_route(kRootTerminalRoutes.open, answered<&open, Family::Root>),
        bind_route(kRootTerminalRoutes.input, answered<&input, Family::Root>),
        bind_route(kRootTerminalRoutes.read, answered<&read, Family::Root>),
        bind_route(kRootTerminalRoutes.resize, answered<&resize, Family::Root>),
        bind_route(kRootTerminalRoutes.close, answered<&close, Family::Root>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
