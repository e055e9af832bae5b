#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/base/clock.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/terminal_records.hpp"
#include "core/terminal/shell_command.hpp"
#include "core/terminal/terminal_error.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::terminal {

inline constexpr std::size_t kMaxSessions = 4;
inline constexpr std::chrono::seconds kIdleLimit{600};

// The bounds of a table; tests inject short ones and their own clock.
struct TableSetup {
    std::shared_ptr<const base::Clock> clock = base::system_clock();
    // Input that the terminal does not take within this fails with `Io`.
    std::chrono::milliseconds input_bound{5'000};
    // How long an open waits for a sandbox to report that it is set up.
    std::chrono::milliseconds setup_bound{10'000};
    // The pauses of ending a child.
    std::chrono::milliseconds end_pause{50};
    // Where a daemon-side shell runs: nothing runs it directly.
    std::optional<Sandbox> sandbox;
};

struct TerminalSession;

// The sessions of one process (the daemon's, or the root helper's), at most kMaxSessions after
// idle ones were dropped. Every operation below runs on the caller's thread and blocks it;
// dropping a session ends its shell while the table lock is held.
class TerminalSessionTable {
public:
    explicit TerminalSessionTable(TableSetup setup = {});
    ~TerminalSessionTable();
    TerminalSessionTable(const TerminalSessionTable&) = delete;
    TerminalSessionTable& operator=(const TerminalSessionTable&) = delete;

    const TableSetup& setup() const noexcept { return setup_; }
    // Drops idle sessions, then tells whether any is left (the helper's idle test).
    bool holds_sessions(std::chrono::steady_clock::time_point now);

    // Used by the operations only.
    using Entry = std::pair<base::Uuid, std::shared_ptr<TerminalSession>>;
    base::BreakableMutex mutex;
    std::vector<Entry> sessions;

private:
    TableSetup setup_;
};

// The daemon's open: the shell without a target user, inside the table's sandbox.
Result<base::Uuid> open_session(TerminalSessionTable& table, const base::Uuid& owner,
                                std::uint16_t columns, std::uint16_t rows);

Result<base::Uuid> spawn_session(TerminalSessionTable& table, const base::Uuid& owner,
                                 std::uint16_t columns, std::uint16_t rows,
                                 const ShellCommand& command,
                                 std::optional<std::string> execution_user);

// Writes all of `input` within the table's input bound, outside the table lock: a terminal
// that takes nothing stalls only its own session.
Result<void> write_input(TerminalSessionTable& table, const base::Uuid& owner,
                         const base::Uuid& session_id, std::span<const std::uint8_t> input,
                         const std::optional<std::string>& execution_user);

Result<payloads::TerminalOutputPayload> read_output(
    TerminalSessionTable& table, const base::Uuid& owner, const base::Uuid& session_id,
    std::uint64_t cursor, const std::optional<std::string>& execution_user);

Result<void> resize_session(TerminalSessionTable& table, const base::Uuid& owner,
                            const base::Uuid& session_id, std::uint16_t columns, std::uint16_t rows,
                            const std::optional<std::string>& execution_user);

Result<void> close_session(TerminalSessionTable& table, const base::Uuid& owner,
                           const base::Uuid& session_id,
                           const std::optional<std::string>& execution_user);

// The pid of a session's child, for tests that look at what it leaves behind.
std::optional<int> session_child_pid(TerminalSessionTable& table, const base::Uuid& session_id);

}  // namespace quorvane::terminal
