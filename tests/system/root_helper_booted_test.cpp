// The root helper under its real socket unit: systemd starts it on the daemon's first call, it
// ends itself after its idle time, and the next call starts it again, the daemon unaware.

#include <gtest/gtest.h>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHelper = "quorvane-linux-agent-root.service";
constexpr const char* kDaemon = "quorvane-linux-agent.service";

// A call that the daemon hands to the helper.
int helper_call() {
    return BootedSystem::post("/v1/root-files/list", "files.list", R"({"path":"/"})").status;
}

TEST(BootedRootHelper, StartedByItsSocketEndsWhenIdleAndIsStartedAgain) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const auto daemon = BootedSystem::unit_property(kDaemon, "MainPID");
    const auto restarts = BootedSystem::unit_property(kDaemon, "NRestarts");
    // Nothing has called the helper yet: only its socket listens.
    ASSERT_EQ(BootedSystem::unit_property(kHelper, "ActiveState"), "inactive");
    EXPECT_EQ(BootedSystem::unit_property("quorvane-linux-agent-root.socket", "SubState"),
              "listening");

    ASSERT_EQ(helper_call(), 200);
    EXPECT_EQ(BootedSystem::unit_property(kHelper, "ActiveState"), "active");
    const auto first = BootedSystem::unit_property(kHelper, "MainPID");
    EXPECT_NE(first, "0");

    // Its idle time is 60 s; the exit is a success, not a failure systemd would restart.
    EXPECT_TRUE(test_support::eventually(
        [] { return BootedSystem::unit_property(kHelper, "ActiveState") == "inactive"; }, 75s));
    EXPECT_EQ(BootedSystem::unit_property(kHelper, "Result"), "success");

    ASSERT_EQ(helper_call(), 200);
    EXPECT_EQ(BootedSystem::unit_property(kHelper, "ActiveState"), "active");
    EXPECT_NE(BootedSystem::unit_property(kHelper, "MainPID"), first);
    EXPECT_EQ(BootedSystem::unit_property(kDaemon, "MainPID"), daemon);
    EXPECT_EQ(BootedSystem::unit_property(kDaemon, "NRestarts"), restarts);
}

}  // namespace
}  // namespace quorvane::booted_test
