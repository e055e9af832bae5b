#include "kill_points.hpp"

#include "core/base/proc_stat.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

// More kill points than any state write here has: a loop that reaches it never completes.
constexpr int kMaxKillPoints = 60;

}  // namespace

KillPoint::KillPoint(const std::string& watched, const std::filesystem::path& work,
                     const std::string& skipped)
    : plan_(work / "kill" / "plan") {
    // Any account may take the plan and leave the marker: the agent runs as one of its own.
    std::filesystem::create_directories(plan_.parent_path());
    ::chmod(plan_.parent_path().c_str(), 0777);
    const auto shim = plan_.parent_path() / "kill_shim.so";
    std::filesystem::copy_file(QUORVANE_KILL_SHIM, shim,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(shim.c_str(), 0755);
    const char* asan = std::getenv("ASAN_OPTIONS");
    env_ = {{"LD_PRELOAD", shim.string()},
            {"QUORVANE_KILL_DIR", watched},
            {"QUORVANE_KILL_PLAN", plan_.string()},
            {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                 (asan != nullptr && *asan != '\0' ? ":" : "") +
                                 "verify_asan_link_order=0"}};
    if (!skipped.empty()) env_.emplace_back("QUORVANE_KILL_SKIP", skipped);
}

void KillPoint::arm(int n) {
    std::filesystem::remove(plan_.string() + ".killed");
    test_support::write_file(plan_, std::to_string(n));
}

bool KillPoint::fired() const {
    const std::filesystem::path marker = plan_.string() + ".killed";
    if (!std::filesystem::exists(marker)) return false;
    // A killed process with a large address space (a sanitizer build) takes a while to be torn
    // down, and until its descriptors are closed its listener still completes handshakes.
    std::string pid;
    const bool gone = test_support::eventually(
        [&] {
            if (pid.empty()) {
                pid = test_support::read_file(marker);
                while (!pid.empty() && pid.back() == '\n') pid.pop_back();
            }
            if (pid.empty()) return false;
            const auto stat = base::read_proc_stat(pid);
            return !stat || stat->state == 'Z';
        },
        std::chrono::seconds(60));
    if (!gone) ADD_FAILURE() << "the killed process " << pid << " is still there";
    return true;
}

KillCount kill_at_each_write(const std::function<bool(int n)>& attempt, KillShard shard) {
    int killed = 0;  // the highest n of the shard that was killed
    for (int n = shard.index + 1; n <= kMaxKillPoints; n += shard.count) {
        bool was_killed = false;
        {
            SCOPED_TRACE("killed at call " + std::to_string(n));
            was_killed = attempt(n);
        }
        if (::testing::Test::HasFatalFailure()) return {0, 0, shard};
        if (!was_killed) return {killed, n - 1, shard};
        killed = n;
    }
    ADD_FAILURE() << "the operation was still killed at call " << killed;
    return {killed, kMaxKillPoints, shard};
}

std::ostream& operator<<(std::ostream& out, const KillCount& kills) {
    if (kills.low_ == kills.high_) return out << kills.low_;
    return out << kills.low_ << " to " << kills.high_ << " (kill points " << kills.shard_.index + 1
               << ", " << kills.shard_.index + 1 + kills.shard_.count << ", ... of "
               << kills.shard_.count << " shards)";
}

bool wait_while_running(AgentProcess& agent, const std::function<bool()>& done) {
    bool stopped = false;
    const bool held = test_support::eventually(
        [&] {
            if (done()) return true;
            stopped = !agent.running();
            return stopped;
        },
        std::chrono::seconds(60));
    // An agent that stopped gets one more look: what it did before it went still counts.
    return held && (!stopped || done());
}

bool wait_serving(AgentProcess& agent, std::uint16_t port) {
    return wait_while_running(agent,
                              [port] { return test_support::try_loopback_connect(port) == 0; });
}

}  // namespace quorvane::daemon_test
