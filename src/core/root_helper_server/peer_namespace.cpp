#include "core/root_helper_server/peer_namespace.hpp"

#include "core/base/fd.hpp"
#include "core/base/proc_stat.hpp"

#include <fmt/format.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvane::root_helper_server {
namespace {

// The kernel's numbers, for headers older than the kernels that have them.
#ifndef SO_PEERPIDFD
constexpr int kSoPeerPidfd = 77;
#else
constexpr int kSoPeerPidfd = SO_PEERPIDFD;
#endif
// _IO(0xFF, 9)
constexpr unsigned long kPidfdGetUserNamespace = 0xFF09;

std::optional<NamespaceId> namespace_at(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return std::nullopt;
    return NamespaceId{st.st_dev, st.st_ino};
}

class ProcFs final : public ProcessView {
public:
    std::optional<std::uint64_t> start_time(pid_t pid) const override {
        const auto stat = base::read_proc_stat(std::to_string(pid));
        if (!stat) return std::nullopt;
        return stat->start_time;
    }
    std::optional<NamespaceId> user_namespace(pid_t pid) const override {
        if (pid == 0) return namespace_at("/proc/self/ns/user");
        char path[64];
        const auto written = fmt::format_to_n(path, sizeof path - 1, "/proc/{}/ns/user", pid);
        *written.out = '\0';
        return namespace_at(path);
    }
};

bool same_as_own(const std::optional<NamespaceId>& theirs, const ProcessView& view) {
    const auto own = view.user_namespace(0);
    return theirs && own && *theirs == *own;
}

// The namespace of the process `pidfd` names: the namespace itself, ESRCH when the process is
// gone, any other errno where the kernel takes no such request.
std::optional<NamespaceId> pidfd_namespace(int pidfd, int& error) {
    base::Fd ns(::ioctl(pidfd, kPidfdGetUserNamespace, 0));
    if (!ns) {
        error = errno;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(ns.get(), &st) != 0) {
        error = errno;
        return std::nullopt;
    }
    return NamespaceId{st.st_dev, st.st_ino};
}

bool alive(int pidfd) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0U) == 0;
}

}  // namespace

bool shares_by_start_time(pid_t peer, const ProcessView& view) noexcept {
    if (peer <= 0) return false;
    const auto before = view.start_time(peer);
    if (!before) return false;
    const auto theirs = view.user_namespace(peer);
    const auto after = view.start_time(peer);
    return after && *after == *before && same_as_own(theirs, view);
}

PeerVerdict check_peer_namespace(int socket, pid_t peer, PeerCheck strongest) noexcept {
    const ProcFs proc;
    if (peer <= 0) return {false, strongest};
    if (strongest == PeerCheck::StartTime) return {shares_by_start_time(peer, proc), strongest};

    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, kSoPeerPidfd, &pidfd, &size) != 0) {
        // A kernel before 6.5 knows no such option. Any other failure is a peer already gone.
        if (errno == ENOPROTOOPT) return {shares_by_start_time(peer, proc), PeerCheck::StartTime};
        return {false, strongest};
    }
    const base::Fd held(pidfd);
    if (size != sizeof pidfd || pidfd < 0) return {false, strongest};

    if (strongest == PeerCheck::PidfdNamespace) {
        int error = 0;
        const auto theirs = pidfd_namespace(pidfd, error);
        if (theirs) return {same_as_own(theirs, proc), PeerCheck::PidfdNamespace};
        // Gone; otherwise a kernel before 6.11, whose pidfds take no such request.
        if (error == ESRCH) return {false, PeerCheck::PidfdNamespace};
    }
    // Read by the pid first, then the pidfd must still name a live process: a pid is handed out
    // again only after its process is gone, so the namespace read was the connecting process's.
    const auto theirs = proc.user_namespace(peer);
    return {same_as_own(theirs, proc) && alive(pidfd), PeerCheck::PidfdAlive};
}

}  // namespace quorvane::root_helper_server
