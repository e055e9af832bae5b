#pragma once

// Desktop sessions in the root helper: the status query, the start of a session host as the
// login user, its stop, and the table of running hosts.

#include "core/accounts/resolve_execution_user.hpp"
#include "core/base/breakable_mutex.hpp"
#include "core/base/uuid.hpp"
#include "core/command/runner.hpp"
#include "core/desktop_session/desktop_error.hpp"
#include "core/desktop_session/host_child.hpp"
#include "core/payloads/desktop_records.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::desktop_session {

// The fixed state directory of the helper: it takes no --state-dir.
inline constexpr char kStateDirectory[] = "/var/lib/quorvane-linux-agent";

// What the helper uses as it stands; tests point it at their own files and shorten the waits.
struct DesktopSetup {
    // The root below which /run/user/<uid> and /tmp/.X11-unix are looked up.
    std::filesystem::path root = "/";
    // The search path where Xvfb is looked for; nothing: the process's PATH.
    std::optional<std::string> search_path;
    // The program the host runs as the user; nothing: the helper's own executable.
    std::optional<std::filesystem::path> host_executable;
    // A portal approval is a person at a dialog: the reply line gets this long.
    std::chrono::milliseconds reply_deadline{30'000};
    EndBounds end;
};

struct DesktopSessionKey {
    base::Uuid owner;       // the credential that started the session
    base::Uuid session_id;  // chosen by the client
    friend bool operator==(const DesktopSessionKey&, const DesktopSessionKey&) = default;
};

struct DesktopSessionKeyHash {
    std::size_t operator()(const DesktopSessionKey& key) const noexcept {
        const std::hash<base::Uuid> h;
        return h(key.owner) ^ (h(key.session_id) * 0x9e3779b97f4a7c15ULL);
    }
};

using SessionMap = std::unordered_map<DesktopSessionKey, HostChild, DesktopSessionKeyHash>;

// The desktop part of the helper's shared state. Created once, never replaced.
struct DesktopHostState {
    std::filesystem::path state_directory;
    DesktopSetup setup;
    base::BreakableMutex lock;  // guards `sessions`
    SessionMap sessions;
    // Starts running now; with `sessions` it holds off the helper's idle exit.
    std::atomic<std::uint64_t> starts_in_progress{0};
};

std::shared_ptr<DesktopHostState> new_host_state(std::filesystem::path state_directory,
                                                 DesktopSetup setup = {});

// What the operations need of the helper: its programs and how users are resolved.
struct DesktopTools {
    command::Runner& runner;
    const accounts::ResolutionSetup& resolution;
};

// Whether and how a desktop of the user could be reached, deciding by their login session and a
// few files; starts nothing.
Result<payloads::DesktopStatusPayload> query_status(DesktopHostState& state,
                                                    const DesktopTools& tools,
                                                    const base::Uuid& device_id,
                                                    std::string_view execution_user);

// Starts a host in the user's Wayland session, hands it the offer and registers it under
// (owner, session id) once its answer is checked. Every failure after the spawn ends the host's
// whole process group.
Result<payloads::DesktopStartedPayload> start_session(DesktopHostState& state,
                                                      const DesktopTools& tools,
                                                      const base::Uuid& owner,
                                                      const payloads::DesktopStartPayload& request);

// Ends the host registered under (owner, session id); another credential's is not found.
Result<payloads::DesktopStoppedPayload> stop_session(DesktopHostState& state,
                                                     const DesktopTools& tools,
                                                     const base::Uuid& owner,
                                                     const payloads::DesktopStopPayload& request);

}  // namespace quorvane::desktop_session
