#pragma once

#include <gtest/gtest.h>

namespace quorvane::daemon_test {

// Whether this test process (and every agent it starts) runs in a network namespace of its own
// with only loopback, and without a way to the system's avahi-daemon. A serving agent advertises
// itself by mDNS, so tests that start one skip where this is false rather than publish on this
// machine's network.
bool network_isolated() noexcept;

// The fixture of tests that start the agent in a mode that serves, and so advertises, the local
// API: skipped where the process has no network of its own.
class ServingAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!network_isolated()) {
            GTEST_SKIP() << "no network namespace of its own: a serving agent would advertise "
                            "itself on this machine's network";
        }
    }
};

}  // namespace quorvane::daemon_test
