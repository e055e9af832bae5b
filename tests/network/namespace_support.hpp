#pragma once

// Network namespaces for the tests that run the real ip and ss: each one lives on a thread of
// its own, so the test process and every other test keep the machine's network.

#include "core/command/process_runner.hpp"

#include <sys/types.h>

#include <cstdint>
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

// A child process that names itself `name` (prctl(PR_SET_NAME): at most 15 bytes, any but NUL)
// and listens on a loopback TCP port the kernel picks, in the namespace of the calling thread,
// until the object ends.
class NamedListener {
public:
    explicit NamedListener(const std::string& name);
    ~NamedListener();
    NamedListener(const NamedListener&) = delete;
    NamedListener& operator=(const NamedListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    pid_t child_ = -1;
    int release_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace quorvane::test_support
