#include "isolated_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvane::daemon_test {
namespace {

bool write_proc(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// As root a new network namespace is enough. Otherwise a user namespace comes with it, mapping
// only this process's own uid and gid onto themselves, so files keep their owners.
bool enter_namespaces() {
    if (::geteuid() == 0) return ::unshare(CLONE_NEWNET) == 0;
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    return write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/uid_map",
                      std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

bool bring_loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

bool g_isolated = false;

// Runs before main, while the process has one thread (a user namespace requires that).
__attribute__((constructor)) void isolate_network() {
    // The system bus is a file, which a network namespace does not hide: name one that is not
    // there, so the agent cannot publish through the host's avahi-daemon.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quorvane-test-system-bus", 1);
    g_isolated = enter_namespaces() && bring_loopback_up();
}

}  // namespace

bool network_isolated() noexcept {
    return g_isolated;
}

}  // namespace quorvane::daemon_test
