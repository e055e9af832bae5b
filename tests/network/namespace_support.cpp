/*
 * Gives tests a throwaway network and processes that listen in it. A body runs on a thread that
 * has left the shared namespace, so the children started from it inherit the new one. A listener
 * is a forked child tied to its owner by two pipes: one reports the chosen port, the other holds
 * the child until it is closed. Problems are recorded as non-fatal failures, so callers carry on
 * after them.
 */
#include "namespace_support.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

NamedListener::NamedListener(const std::string& name) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    const char* const wanted = name.c_str();
    child_ = ::fork();
    if (child_ == 0) {
        // Only async-signal-safe calls here: this process has other threads.
        ::close(ready[0]);
        ::close(release[1]);
        ::prctl(PR_SET_NAME, wanted, 0, 0, 0);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (fd < 0 || ::bind(fd, any, size) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, any, &size) != 0) {
            ::_exit(1);
        }
        const std::uint16_t port = ntohs(address.sin_port);
        if (::write(ready[1], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) ::_exit(1);
        char byte = 0;
        while (::read(release[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    // The parent has closed its own write end, so a child that exits early gives end of file here
    // instead of a read that blocks.
    if (child_ < 0 ||
        ::read(ready[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) {
        ADD_FAILURE() << "the listener " << name << " did not start";
    }
    ::close(ready[0]);
}

NamedListener::~NamedListener() {
    // Close before waiting: the child exits on end of file, so waitpid alone would not return. A
    // listener forked later holds a copy of this descriptor, so listeners must end newest first,
    // as they do in one scope.
    if (release_ >= 0) ::close(release_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
}

}  // namespace quorvane::test_support
