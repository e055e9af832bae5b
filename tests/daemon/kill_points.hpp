#pragma once

// Kill -9 in the middle of a state write: a child runs with the kill shim preloaded
// (tests/support/kill_shim.c) and ends itself with SIGKILL at its Nth write, fsync, rename or
// link of a watched file, for N = 1, 2, ... until the operation completes unkilled.

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "agent_process.hpp"

namespace quorvane::daemon_test {

class KillPoint {
public:
    // Watches the files whose paths begin with `watched` (a directory with its trailing slash,
    // or a file name with its companions), but not those that begin with `skipped` (when
    // given); the plan and its marker live in `work`, which must not be watched.
    KillPoint(const std::string& watched, const std::filesystem::path& work,
              const std::string& skipped = {});

    // The environment of a child that obeys the plan: the shim preloaded (with a copy of it in
    // `work`, where any account can read it) and the sanitizer's link-order check off.
    const EnvChanges& env() const noexcept { return env_; }
    // The next child to find the plan (or the running one, at its next call under the watched
    // directory) ends itself at that call's `n`th successor, counting from 1.
    void arm(int n);
    // Whether a child ended itself since the last arm. When it did, this returns once the killed
    // process is gone (or a zombie), so that nothing of it (its listening socket above all)
    // still answers.
    bool fired() const;

private:
    std::filesystem::path plan_;
    EnvChanges env_;
};

// One of `count` ctest entries that share the kill points of one case by number: the entry of
// `index` tries n = index + 1, index + 1 + count, index + 1 + 2 * count, ...
struct KillShard {
    int index = 0;
    int count = 1;
};

// What the attempts of one shard leave possible of the number of kill points an operation has
// (the kills below its first attempt that completed unkilled): from the highest n of the shard
// that was killed (0 if none) to one below the n that completed; with one shard, that number
// alone. A claim about the number holds in a shard when the range allows it, so (the operation
// making the same writes at every attempt) it holds in every shard exactly when it holds of the
// number itself: the shard of the n that completed first bounds the number from above, the
// shard of the claimed number's successor from below.
class KillCount {
public:
    KillCount(int low, int high, KillShard shard) : low_(low), high_(high), shard_(shard) {}

    friend bool operator==(const KillCount& kills, int n) {
        return kills.low_ <= n && n <= kills.high_;
    }
    friend bool operator>(const KillCount& kills, int n) { return kills.high_ > n; }
    friend bool operator>=(const KillCount& kills, int n) { return kills.high_ >= n; }
    friend std::ostream& operator<<(std::ostream& out, const KillCount& kills);

private:
    int low_;
    int high_;
    KillShard shard_;
};

// Runs `attempt(n)` for the kill points of `shard` (by default n = 1, 2, ...), one after the
// other: each arms a kill point at n, runs the operation in a child and, when the child was
// killed, shows that the state survived (when it was not, that the operation succeeded); it
// returns whether the child was killed. Ends at the first attempt that completed unkilled; too
// many kills fail the test.
KillCount kill_at_each_write(const std::function<bool(int n)>& attempt, KillShard shard = {});

// Waits until the child takes connections on the loopback port, or ends. True when it serves.
bool wait_serving(AgentProcess& agent, std::uint16_t port);

// Waits until `done` holds, or the child ends; true when `done` held.
bool wait_while_running(AgentProcess& agent, const std::function<bool()>& done);

}  // namespace quorvane::daemon_test
