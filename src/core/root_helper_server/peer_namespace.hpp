#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace quorvane::root_helper_server {

// The ways to look at a connected peer's user namespace, strongest first. SO_PEERCRED gives a
// pid as it was at the connect; by the time it is looked at, that process may be gone and its
// number handed to another. Each way makes sure the namespace read is the connecting process's.
enum class PeerCheck {
    // SO_PEERPIDFD (Linux 6.5) pins the connecting process; the pidfd's own namespace
    // (PIDFD_GET_USER_NAMESPACE, Linux 6.11) names no pid at all.
    PidfdNamespace,
    // SO_PEERPIDFD, then /proc/<pid>/ns/user, then the pidfd still names a live process: while
    // it lives, its pid is its own.
    PidfdAlive,
    // /proc/<pid>/ns/user between two reads of the process's start time, which must agree.
    StartTime,
};

struct PeerVerdict {
    bool shares = false;
    PeerCheck decided_by = PeerCheck::PidfdNamespace;  // the way that gave the answer
};

// Whether the peer of the connected socket `socket`, whose SO_PEERCRED named the pid `peer` (in
// this process's PID namespace), shares this process's user namespace. The daemon never runs in
// a namespace of its own; a shell sandboxed by it always does, so a sandbox that can reach the
// socket still cannot talk to the helper. The strongest way the kernel offers is used, from
// `strongest` down (tests start lower); a peer that is gone, or whose namespace cannot be looked
// at, counts as foreign.
PeerVerdict check_peer_namespace(int socket, pid_t peer,
                                 PeerCheck strongest = PeerCheck::PidfdNamespace) noexcept;

struct NamespaceId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NamespaceId&) const = default;
};

// What the start-time way reads of a process; the real one reads /proc, tests give their own.
class ProcessView {
public:
    virtual ~ProcessView() = default;
    // Field 22 of /proc/<pid>/stat; nothing when the process is gone.
    virtual std::optional<std::uint64_t> start_time(pid_t pid) const = 0;
    // The namespace /proc/<pid>/ns/user names (0: this process's own); nothing when it cannot be
    // looked at.
    virtual std::optional<NamespaceId> user_namespace(pid_t pid) const = 0;
};

// The start-time way on `view`: the start time of `peer`, its namespace, then its start time
// again, which must be the same, so that the namespace read was that process's.
bool shares_by_start_time(pid_t peer, const ProcessView& view) noexcept;

}  // namespace quorvane::root_helper_server
