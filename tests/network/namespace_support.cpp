#include "namespace_support.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvane::test_support {

std::optional<std::string> network_namespace_unavailable() {
    if (::geteuid() != 0) return "network namespaces need root";
    return std::nullopt;
}

void in_new_network_namespace(const std::function<void()>& body) {
    std::thread worker([&] {
        // Only this thread moves; the namespace ends when the thread does.
        if (::unshare(CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
            return;
        }
        run_ip({"link", "set", "lo", "up"});
        body();
    });
    worker.join();
}

void run_ip(std::vector<std::string> args) {
    command::ProcessRunner runner;
    auto out = runner.run({.tool = command::Tool::Ip, .args = args});
    if (!out)
        ADD_FAILURE() << "ip " << fmt::format("{}", fmt::join(args, " ")) << ": "
                      << out.error().message();
}

}  // namespace quorvane::test_support
