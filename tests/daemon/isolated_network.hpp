#pragma once

namespace quorvane::daemon_test {

// Whether this test process (and every agent it starts) runs in a network namespace of its own
// with only loopback, and without a way to the system's avahi-daemon. A serving agent advertises
// itself by mDNS, so tests that start one skip where this is false rather than publish on this
// machine's network.
bool network_isolated() noexcept;

}  // namespace quorvane::daemon_test
