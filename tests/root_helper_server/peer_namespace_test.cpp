// The helper's look at a peer's user namespace, by each way the kernel may offer: real peers
// connecting from children, and the start-time way on a view whose process changes under it.

#include "core/root_helper_server/peer_namespace.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::root_helper_server {
namespace {

constexpr PeerCheck kAllWays[] = {PeerCheck::PidfdNamespace, PeerCheck::PidfdAlive,
                                  PeerCheck::StartTime};

const char* name_of(PeerCheck way) {
    switch (way) {
    case PeerCheck::PidfdNamespace: return "pidfd namespace";
    case PeerCheck::PidfdAlive: return "pidfd alive";
    case PeerCheck::StartTime: return "start time";
    }
    return "?";
}

// The strongest way this kernel offers: the pidfd's namespace from 6.11, the pidfd from 6.5.
PeerCheck strongest_here() {
    utsname name{};
    int major = 0;
    int minor = 0;
    if (::uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) {
        return PeerCheck::StartTime;
    }
    if (major > 6 || (major == 6 && minor >= 11)) return PeerCheck::PidfdNamespace;
    if (major == 6 && minor >= 5) return PeerCheck::PidfdAlive;
    return PeerCheck::StartTime;
}

// One connection to a listener of the test's, from a child: the server end, and the pid the
// kernel names for its peer.
class Peer {
public:
    Peer(const std::filesystem::path& socket_path, bool own_user_namespace, bool gone) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        std::filesystem::remove(socket_path);
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 || ::pipe2(hold_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no listener";
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(hold_[1]);
            if (own_user_namespace && ::unshare(CLONE_NEWUSER) != 0) ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::_exit(3);
            }
            if (!gone) {
                char byte = 0;
                static_cast<void>(::read(hold_[0], &byte, 1));  // until the test lets go
            }
            ::_exit(0);
        }
        ::close(hold_[0]);
        hold_[0] = -1;
        // A child that could not connect (no user namespaces here) must not hang the test.
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 10'000) == 1) {
            server_end_ = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        ::close(listener);
        ucred cred{};
        socklen_t size = sizeof cred;
        if (server_end_ < 0 ||
            ::getsockopt(server_end_, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
            ADD_FAILURE() << "no connection";
            return;
        }
        pid_ = cred.pid;
        // Gone and collected: the pid names no process any more (or, later, another).
        if (gone) reap();
    }
    ~Peer() {
        if (hold_[1] >= 0) ::close(hold_[1]);
        reap();
        if (server_end_ >= 0) ::close(server_end_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int server_end() const { return server_end_; }
    pid_t pid() const { return pid_; }

private:
    void reap() {
        if (child_ <= 0) return;
        int status = 0;
        ::waitpid(child_, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer did not connect";
        child_ = -1;
    }

    int hold_[2] = {-1, -1};
    pid_t child_ = -1;
    int server_end_ = -1;
    pid_t pid_ = 0;
};

TEST(PeerNamespace, EachWayServesOnlyALivePeerOfThisNamespace) {
    test_support::TempDir dir;
    const struct {
        const char* name;
        bool own_user_namespace;
        bool gone;
        bool shares;
    } cases[] = {
        {"a peer of this namespace", false, false, true},
        // A sandboxed shell, should it reach the socket.
        {"a peer in a user namespace of its own", true, false, false},
        // Its pid may be handed to any process by the time it is looked at.
        {"a peer gone since it connected", false, true, false},
    };
    for (const auto way : kAllWays) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name_of(way)) + ": " + c.name);
            Peer peer(dir / "s", c.own_user_namespace, c.gone);
            ASSERT_GT(peer.pid(), 0);
            const auto verdict = check_peer_namespace(peer.server_end(), peer.pid(), way);
            EXPECT_EQ(verdict.shares, c.shares);
            // The strongest way the kernel has, from the one asked for down.
            if (c.shares) {
                EXPECT_EQ(verdict.decided_by, std::max(way, strongest_here()));
            }
        }
    }
    // No pid at all (a peer in a PID namespace this process does not see).
    Peer peer(dir / "s", false, false);
    for (const auto way : kAllWays) {
        SCOPED_TRACE(name_of(way));
        EXPECT_FALSE(check_peer_namespace(peer.server_end(), 0, way).shares);
    }
}

// A process whose start times and namespaces come from the test, one answer per read.
class ScriptedView final : public ProcessView {
public:
    // Reads are const for the check; the script moves on all the same.
    mutable std::deque<std::optional<std::uint64_t>> start_times;
    std::optional<NamespaceId> theirs;
    NamespaceId own{1, 100};

    std::optional<std::uint64_t> start_time(pid_t) const override {
        if (start_times.empty()) return std::nullopt;
        auto next = start_times.front();
        start_times.pop_front();
        return next;
    }
    std::optional<NamespaceId> user_namespace(pid_t pid) const override {
        return pid == 0 ? std::optional<NamespaceId>(own) : theirs;
    }
};

// The attacker's move where the kernel has no pidfd of the peer: the connecting process ends
// and another takes its pid while the helper looks, or before; the start time tells them apart.
TEST(PeerNamespace, TheStartTimeWayRefusesAPidThatNamesAnotherProcess) {
    const NamespaceId own{1, 100};
    const NamespaceId other{1, 200};
    const struct {
        const char* name;
        std::deque<std::optional<std::uint64_t>> start_times;
        std::optional<NamespaceId> theirs;
        bool shares;
    } cases[] = {
        {"the same process throughout", {5000, 5000}, own, true},
        {"replaced while its namespace was read", {5000, 5007}, own, false},
        {"gone before the first look", {std::nullopt}, own, false},
        {"gone before the second look", {5000, std::nullopt}, own, false},
        {"its namespace gone", {5000, 5000}, std::nullopt, false},
        {"a namespace of its own", {5000, 5000}, other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedView view;
        view.start_times = c.start_times;
        view.theirs = c.theirs;
        view.own = own;
        EXPECT_EQ(shares_by_start_time(4242, view), c.shares);
    }
}

}  // namespace
}  // namespace quorvane::root_helper_server
