// The daemon's life under its unit: a restart keeps the pairing, a killed daemon is restarted by
// systemd and serves the paired client again, a stop ends it within its grace period, and the
// state files come through all of it unchanged.

#include <gtest/gtest.h>

#include <chrono>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDaemon = "quorvane-linux-agent.service";

// Every state file but the telemetry store, which the running daemon keeps writing.
std::string state_digest() {
    return BootedSystem::shell(
               "cd /var/lib/quorvane-linux-agent && find . -type f ! -name '*.sqlite*' "
               "! -name '*.db*' -print0 | sort -z | xargs -0r sha256sum")
        .out;
}

std::string main_pid() {
    return BootedSystem::unit_property(kDaemon, "MainPID");
}

// The paired client is served again (the daemon needs a moment to listen after a start).
bool serves_the_client() {
    return test_support::eventually([] { return BootedSystem::get("/v1/heartbeat").status == 200; },
                                    15s);
}

TEST(BootedLifecycle, ARestartKeepsThePairing) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const auto state = state_digest();
    ASSERT_FALSE(state.empty());
    const auto before = main_pid();
    ASSERT_EQ(BootedSystem::run({"systemctl", "restart", kDaemon}).status, 0);
    EXPECT_NE(main_pid(), before);
    EXPECT_TRUE(serves_the_client());
    EXPECT_EQ(state_digest(), state);
}

TEST(BootedLifecycle, AKilledDaemonIsRestartedBySystemd) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const auto state = state_digest();
    const auto before = main_pid();
    const auto restarts = std::stoi(BootedSystem::unit_property(kDaemon, "NRestarts"));
    ASSERT_EQ(BootedSystem::run({"kill", "-KILL", before}).status, 0);
    // RestartSec=3.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            const auto now = main_pid();
            return now != before && now != "0" &&
                   BootedSystem::unit_property(kDaemon, "ActiveState") == "active";
        },
        15s));
    EXPECT_EQ(std::stoi(BootedSystem::unit_property(kDaemon, "NRestarts")), restarts + 1);
    EXPECT_TRUE(serves_the_client());
    EXPECT_EQ(state_digest(), state);
}

TEST(BootedLifecycle, AStopEndsTheDaemonWithinItsGracePeriod) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const auto state = state_digest();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(BootedSystem::run({"systemctl", "stop", kDaemon}).status, 0);
    // Open requests get 5 s; systemd would wait 90 s before killing it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_EQ(BootedSystem::unit_property(kDaemon, "ActiveState"), "inactive");
    EXPECT_EQ(BootedSystem::unit_property(kDaemon, "Result"), "success");
    EXPECT_EQ(BootedSystem::unit_property(kDaemon, "ExecMainStatus"), "0");
    EXPECT_EQ(state_digest(), state);

    ASSERT_EQ(BootedSystem::run({"systemctl", "start", kDaemon}).status, 0);
    EXPECT_TRUE(serves_the_client());
}

}  // namespace
}  // namespace quorvane::booted_test
