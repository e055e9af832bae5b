#pragma once

// Network namespaces for the tests that run the real ip and ss: each one lives on a thread of
// its own, so the test process and every other test keep the machine's network.

#include "core/command/process_runner.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::test_support {

// Why namespaces cannot be made here (not root), for GTEST_SKIP; nothing when they can.
std::optional<std::string> network_namespace_unavailable();

// Runs `body` on a new thread inside a fresh network namespace (loopback only) and waits for
// it; the namespace goes away with the thread. Tools started from `body` run inside it.
void in_new_network_namespace(const std::function<void()>& body);

// Runs the real ip with `args` in the calling thread's namespace; a failure fails the test.
void run_ip(std::vector<std::string> args);

}  // namespace quorvane::test_support
