#pragma once

// Driving real terminal sessions from tests: a clock the test moves, polling reads with a
// generous bound, and a look at what a session leaves running.

#include "core/base/clock.hpp"
#include "core/terminal/session_table.hpp"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::terminal::test {

class StepClock final : public base::Clock {
public:
    base::DateTime utc_now() const override { return base::DateTime::from_unix(1'780'000'000, 0); }
    std::chrono::steady_clock::time_point steady_now() const override { return steady; }
    void advance(std::chrono::seconds by) { steady += by; }
    std::chrono::steady_clock::time_point steady =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
};

TableSetup test_setup(std::shared_ptr<StepClock> clock,
                      std::chrono::milliseconds input_bound = std::chrono::seconds(5));

inline const base::Uuid kOwner = *base::Uuid::parse("6ba7b810-9dad-41d1-80b4-00c04fd430c8");
inline const base::Uuid kOther = *base::Uuid::parse("0b9e1e8c-54b8-4f44-9d6f-2a51a8b1f9a0");

void type(TerminalSessionTable& table, const base::Uuid& id, const std::string& text,
          const base::Uuid& owner = kOwner,
          const std::optional<std::string>& execution_user = std::nullopt);

// Reads from `cursor` on until the decoded output holds `needle` (or the session ended, or 20 s
// passed); returns what was read and moves `cursor` on.
std::string read_until(TerminalSessionTable& table, const base::Uuid& id, const std::string& needle,
                       std::uint64_t& cursor, const base::Uuid& owner = kOwner,
                       const std::optional<std::string>& execution_user = std::nullopt);

// The processes whose session id is `session`; waits up to 20 s for the list to become empty
// when `wait_empty` is set.
std::vector<pid_t> session_members(pid_t session, bool wait_empty = false);
bool process_exists(pid_t pid);
// The process's arguments joined by spaces.
std::string command_line(pid_t pid);

}  // namespace quorvane::terminal::test
