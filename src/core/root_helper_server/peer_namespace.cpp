#include "core/root_helper_server/peer_namespace.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace quorvane::root_helper_server {

bool shares_user_namespace(pid_t peer) noexcept {
    if (peer <= 0) return false;
    struct stat own {};
    struct stat theirs {};
    char path[64];
    const auto written = fmt::format_to_n(path, sizeof path - 1, "/proc/{}/ns/user", peer);
    *written.out = '\0';
    if (::stat("/proc/self/ns/user", &own) != 0 || ::stat(path, &theirs) != 0) return false;
    return own.st_dev == theirs.st_dev && own.st_ino == theirs.st_ino;
}

}  // namespace quorvane::root_helper_server
