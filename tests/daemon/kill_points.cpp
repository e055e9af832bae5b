#include "kill_points.hpp"

#include "core/base/proc_stat.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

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

int kill_at_each_write(const std::function<bool(int n)>& attempt, int parallel) {
    for (int first = 1; first <= kMaxKillPoints; first += parallel) {
        std::vector<char> killed(static_cast<std::size_t>(parallel), 0);
        const auto run = [&](int i) {
            SCOPED_TRACE("killed at call " + std::to_string(first + i));
            killed[static_cast<std::size_t>(i)] = attempt(first + i) ? 1 : 0;
        };
        std::vector<std::thread> threads;
        for (int i = 1; i < parallel; ++i) threads.emplace_back(run, i);
        run(0);
        for (auto& t : threads) t.join();
        if (::testing::Test::HasFatalFailure()) return 0;
        const auto completed = std::find(killed.begin(), killed.end(), 0);
        if (completed != killed.end())
            return first - 1 + static_cast<int>(completed - killed.begin());
    }
    ADD_FAILURE() << "the operation was still killed at call " << kMaxKillPoints;
    return kMaxKillPoints;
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
