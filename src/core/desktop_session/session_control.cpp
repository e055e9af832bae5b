/*
 * Starts and stops desktop session hosts and keeps the running ones in a table keyed by owner and
 * session id. A start validates the request, finds the user's Wayland session, spawns the host as
 * that user, and exchanges one line each way with it. The host enters the table only after its
 * reply is accepted and a returned restore token is stored; a failure after the spawn ends it
 * instead. A stop takes the host out of the table under the lock and then ends it. The lock is not
 * held during the spawn or the exchange, so a slow host does not block other sessions.
 */
#include "core/command/process_runner.hpp"
#include "core/desktop_session/desktop_session.hpp"
#include "core/desktop_session/host_lines.hpp"
#include "core/desktop_session/login_sessions.hpp"
#include "core/desktop_session/restore_token.hpp"
#include "core/validation/desktop_rules.hpp"

namespace quorvane::desktop_session {
namespace {

// Holds the start counter raised for as long as one start runs, whichever way it returns.
class StartInProgress {
public:
    explicit StartInProgress(std::atomic<std::uint64_t>& counter) : counter_(counter) {
        counter_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~StartInProgress() { counter_.fetch_sub(1, std::memory_order_acq_rel); }
    // A copy would lower the counter a second time when destroyed.
    StartInProgress(const StartInProgress&) = delete;
    StartInProgress& operator=(const StartInProgress&) = delete;

private:
    std::atomic<std::uint64_t>& counter_;
};

DesktopError unsupported(const char* reason) {
    return DesktopError{DesktopErrorKind::Unsupported, Cause::text(reason)};
}

DesktopError host_protocol(const char* what) {
    return DesktopError{DesktopErrorKind::HostProtocol, Cause::text(what)};
}

// Without a configured path the host is the running program itself, found through its /proc link
// and told apart by the "desktop-session" argument.
Result<std::filesystem::path> host_executable(const DesktopSetup& setup) {
    if (setup.host_executable) return *setup.host_executable;
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return DesktopError{DesktopErrorKind::Io, Cause::os(ec)};
    return path;
}

// Builds the command that runs the host under the user's account through runuser; "--" ends
// runuser's own options, so the rest is the program and its argument. The variables lead the host
// to the user's session: with a runtime directory of /run/user/1000 the bus address is
// unix:path=/run/user/1000/bus. A session without a display falls back to "wayland-0".
Result<HostCommand> host_command(const payloads::UserResolvedPayload& user,
                                 const LoginSession& session,
                                 const std::filesystem::path& runtime_directory,
                                 const std::filesystem::path& executable) {
    auto runuser = command::installed_path(command::Tool::Runuser);
    if (!runuser) return DesktopError{DesktopErrorKind::Io, Cause::of(runuser.error())};
    const std::string runtime = runtime_directory.string();
    return HostCommand{
        .program = std::move(*runuser),
        .args = {"--user", user.username, "--", executable.string(), "desktop-session"},
        .variables = {{"HOME", user.home_directory},
                      {"USER", user.username},
                      {"LOGNAME", user.username},
                      {"XDG_RUNTIME_DIR", runtime},
                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus"},
                      {"WAYLAND_DISPLAY", session.display.value_or("wayland-0")}}};
}

// The exchange with a started host: the request line, the reply line and its checks. The
// caller ends the host when this fails.
Result<payloads::DesktopSessionResponse> exchange(HostChild& child, const DesktopSetup& setup,
                                                  const payloads::DesktopStartPayload& request,
                                                  std::optional<std::string> token) {
    const payloads::DesktopSessionRequest line{.payload = request,
                                               .restore_token = std::move(token)};
    auto written = write_host_request(child.input.get(), line);
    // Closes the input before waiting and before looking at the write result, so the host sees the
    // end of its input after the one line and is not left waiting for more.
    child.input.reset();
    if (!written) return written.error();
    auto text = read_host_line(child.output.get(), setup.reply_deadline);
    if (!text) return text.error();
    auto reply = parse_host_reply(*text);
    if (!reply) return reply.error();
    // An error report wins over a result given beside it.
    if (reply->error) return DesktopError{DesktopErrorKind::HostFailed, Cause::text(*reply->error)};
    if (!reply->started) return host_protocol("reply carries neither a result nor an error");
    // The host runs under the user's account, so its result is checked like any outside input
    // before it is used.
    if (auto checked = validation::validate_desktop_started(*reply->started); !checked) {
        return DesktopError{DesktopErrorKind::Validation, Cause::of(checked.error())};
    }
    // Compared with the requested id because the table key is made from the request; a reply for
    // another session must not be filed under it.
    if (reply->started->session_id != request.session_id) {
        return host_protocol("reply names another session");
    }
    return std::move(*reply);
}

}  // namespace

std::shared_ptr<DesktopHostState> new_host_state(std::filesystem::path state_directory,
                                                 DesktopSetup setup) {
    auto state = std::make_shared<DesktopHostState>();
    state->state_directory = std::move(state_directory);
    state->setup = std::move(setup);
    return state;
}

Result<payloads::DesktopStartedPayload> start_session(
    DesktopHostState& state, const DesktopTools& tools, const base::Uuid& owner,
    const payloads::DesktopStartPayload& request) {
    // Declared first and so destroyed last: the counter stays raised through validation, the
    // exchange and the ending of a failed host.
    const StartInProgress counted(state.starts_in_progress);
    if (auto checked = validation::validate_desktop_start(request); !checked) {
        return DesktopError{DesktopErrorKind::Validation, Cause::of(checked.error())};
    }
    auto user =
        accounts::resolve_execution_user(tools.runner, request.execution_user, tools.resolution);
    if (!user) return DesktopError{DesktopErrorKind::User, Cause::of(user.error())};
    auto session = list_login_sessions(tools.runner, *user);
    if (!session) return session.error();
    if (!*session) return unsupported("no_graphical_session");
    // An X11 session passes the session search, but a host is started only for Wayland, so it is
    // turned away before anything is spawned.
    if ((*session)->type != "wayland") return unsupported("desktop_backend_not_implemented");

    // The parts after the root are relative on purpose: joining an absolute path would replace the
    // configured root.
    const auto runtime_directory = state.setup.root / "run/user" / std::to_string(user->uid);
    // A missing or refused token is no error: the host is then asked to start without one.
    auto token = read_restore_token(state.state_directory, user->uid);
    auto executable = host_executable(state.setup);
    if (!executable) return executable.error();

    auto host = host_command(*user, **session, runtime_directory, *executable);
    if (!host) return host.error();
    auto child = spawn_host(*host);
    if (!child) return child.error();
    // From here on every failure ends the host and its whole group: nothing started for a
    // start that failed keeps running.
    auto fail = [&](DesktopError error) -> DesktopError {
        static_cast<void>(
            kill_child_process_group(tools.runner, std::move(*child), state.setup.end));
        return error;
    };
    auto reply = exchange(*child, state.setup, request, std::move(token));
    if (!reply) return fail(std::move(reply).error());
    // Stored before the host is entered in the table, so a start that cannot keep the token fails
    // as a whole. A reply without a token leaves the stored file as it was.
    if (reply->restore_token) {
        if (auto stored =
                store_restore_token(state.state_directory, user->uid, *reply->restore_token);
            !stored) {
            return fail(std::move(stored).error());
        }
    }

    auto guard = state.lock.lock();
    if (!guard) return fail(host_protocol("desktop session table is unusable"));
    const DesktopSessionKey key{owner, request.session_id};
    // The same owner starting the same session id again replaces the earlier host, so a key has at
    // most one. Another owner using that id has a different key and is not affected.
    if (auto found = state.sessions.find(key); found != state.sessions.end()) {
        // The replaced host is ended at once, still under the lock, so no second stop can
        // reach it.
        static_cast<void>(
            kill_child_process_group(tools.runner, std::move(found->second), state.setup.end));
        found->second = std::move(*child);
    } else {
        state.sessions.emplace(key, std::move(*child));
    }
    // `started` is present here, as exchange refuses a reply without it.
    return std::move(*reply->started);
}

Result<payloads::DesktopStoppedPayload> stop_session(DesktopHostState& state,
                                                     const DesktopTools& tools,
                                                     const base::Uuid& owner,
                                                     const payloads::DesktopStopPayload& request) {
    // Lives outside the locked block so that the host can be ended after the lock is released and
    // other starts and stops need not wait for it.
    HostChild child;
    {
        auto guard = state.lock.lock();
        if (!guard) return host_protocol("desktop session table is unusable");
        // Finding and removing are one step under the lock: of two stops for the same session one
        // gets the child, and the other gets NotFound.
        auto node = state.sessions.extract(DesktopSessionKey{owner, request.session_id});
        if (node.empty()) return DesktopError{DesktopErrorKind::NotFound};
        child = std::move(node.mapped());
    }
    if (auto ended = kill_child_process_group(tools.runner, std::move(child), state.setup.end);
        !ended) {
        return ended.error();
    }
    return payloads::DesktopStoppedPayload{request.session_id};
}

}  // namespace quorvane::desktop_session
