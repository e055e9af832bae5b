// The helper's server for real: a child process that received its listening socket the way
// systemd hands it over, and clients on plain local sockets.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/root_helper_process.hpp"

namespace quorvane::root_helper {
namespace {

using namespace std::chrono_literals;
using test_support::connect_to;
using test_support::frame;
using test_support::frame_body;
using test_support::Helper;
using test_support::HelperOptions;
using test_support::kFailedAnswer;
using test_support::read_until_closed;
using test_support::send_all;

const std::string kRequest = frame(R"({"operation":"processes_list"})");

HelperOptions served_as_self() {
    HelperOptions options;
    options.served_uid = ::getuid();
    return options;
}

// Sends one request and returns everything the helper sends back. A refused connection may be
// closed before the request is even sent, so the send's outcome is not judged.
std::string send_one(const Helper& helper, const std::string& bytes) {
    const int fd = connect_to(helper.socket_path());
    EXPECT_GE(fd, 0);
    static_cast<void>(send_all(fd, bytes));
    std::string answer = read_until_closed(fd);
    ::close(fd);
    return answer;
}

TEST(Server, AnswersThePeerOfTheServedUid) {
    Helper helper(served_as_self());
    // The helper's tool directory holds no ps: the listing answers "failed".
    EXPECT_EQ(frame_body(send_one(helper, kRequest)), std::string(kFailedAnswer));
    // One connection, one exchange: the next request needs a connection of its own.
    EXPECT_EQ(frame_body(send_one(helper, kRequest)), std::string(kFailedAnswer));
    EXPECT_TRUE(helper.running());
}

TEST(Server, ClosesPeersOfAnyOtherUidWithoutAByte) {
    // Run as root (as in CI), this is root's own connection being refused.
    HelperOptions options;
    options.served_uid = ::getuid() + 1;
    Helper helper(options);
    EXPECT_EQ(send_one(helper, kRequest), "");
    EXPECT_TRUE(helper.running());
}

TEST(Server, UnreadableRequestsAreAnsweredFailed) {
    Helper helper(served_as_self());
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"length field 0", std::string(4, '\0')},
        {"length past the limit", frame("").replace(0, 4, "\x00\x30\x00\x01", 4)},
        {"undecodable body", frame(R"({"operation":"Open"})")},
        {"body shorter than announced", frame("{}").replace(0, 4, std::string("\0\0\0\x09", 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connect_to(helper.socket_path());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, c.bytes));
        ::shutdown(fd, SHUT_WR);  // so a short body ends instead of waiting for the bound
        EXPECT_EQ(frame_body(read_until_closed(fd)), std::string(kFailedAnswer));
        ::close(fd);
    }
}

TEST(Server, ASilentClientIsAnsweredFailedAfterTheReadBound) {
    auto options = served_as_self();
    options.read_bound = 300ms;
    Helper helper(options);
    const auto started = std::chrono::steady_clock::now();
    const int fd = connect_to(helper.socket_path());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(frame_body(read_until_closed(fd)), std::string(kFailedAnswer));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    ::close(fd);
}

TEST(Server, TheThirtyThirdConnectionIsClosedAndAFreedPermitServesTheNext) {
    auto options = served_as_self();
    options.read_bound = 60s;  // the first 32 hold their permits until the test lets them go
    Helper helper(options);
    std::vector<int> held;
    for (int i = 0; i < 32; ++i) {
        const int fd = connect_to(helper.socket_path());
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    // Connections are accepted in the order they were queued, so all 32 hold a permit by now.
    EXPECT_EQ(send_one(helper, kRequest), "");

    // One of them ends: its answer, then the end of its connection, after which its permit is
    // free again.
    ASSERT_TRUE(send_all(held[0], kRequest));
    EXPECT_EQ(frame_body(read_until_closed(held[0])), std::string(kFailedAnswer));
    ::close(held[0]);
    EXPECT_EQ(frame_body(send_one(helper, kRequest)), std::string(kFailedAnswer));

    for (std::size_t i = 1; i < held.size(); ++i) {
        ::shutdown(held[i], SHUT_WR);
        EXPECT_EQ(frame_body(read_until_closed(held[i])), std::string(kFailedAnswer));
        ::close(held[i]);
    }
}

TEST(Server, EndsWithStatusZeroWhenIdle) {
    auto options = served_as_self();
    options.idle_period = 100ms;
    const auto started = std::chrono::steady_clock::now();
    Helper helper(options);
    EXPECT_EQ(helper.wait_exit(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(helper.error_output(), "");
}

TEST(Server, DoesNotEndWhileAConnectionIsBeingServed) {
    auto options = served_as_self();
    options.idle_period = 50ms;
    options.read_bound = 1500ms;  // thirty idle periods while the connection is in service
    Helper helper(options);
    const int fd = connect_to(helper.socket_path());
    ASSERT_GE(fd, 0);
    // Had the helper ended meanwhile, the connection would have closed without an answer.
    EXPECT_EQ(frame_body(read_until_closed(fd)), std::string(kFailedAnswer));
    ::close(fd);
    EXPECT_EQ(helper.wait_exit(), 0);
}

TEST(Server, RunsUnderSystemdSocketActivate) {
    const char* activate = "/usr/bin/systemd-socket-activate";
    if (::access(activate, X_OK) != 0) GTEST_SKIP() << "systemd-socket-activate not found";
    test_support::TempDir dir;
    test_support::write_stub_id(dir.path(), 0, ::getuid());
    const std::string socket = (dir / "helper.sock").string();
    const std::string tools = dir.path().string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::freopen("/dev/null", "w", stderr);
        ::execl(activate, activate, "-l", socket.c_str(), QUORVANE_ROOT_HELPER_HARNESS,
                tools.c_str(), "300", "15000", "15000", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The tool creates the socket, then waits for the first connection before it starts the
    // helper; until the socket exists, connecting fails.
    int fd = -1;
    (void)test_support::eventually(
        [&] {
            fd = connect_to(socket);
            return fd >= 0;
        },
        std::chrono::seconds(10));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, kRequest));
    EXPECT_EQ(frame_body(read_until_closed(fd)), std::string(kFailedAnswer));
    ::close(fd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Server, WithoutAnActivatedSocketItReportsAndEndsWithStatusOne) {
    auto options = served_as_self();
    options.activate = false;
    Helper helper(options, -1);
    EXPECT_EQ(helper.wait_exit(), 1);
    EXPECT_EQ(helper.error_output(),
              "Error: root helper requires its systemd-activated local socket\n");
}

TEST(Server, ADatagramSocketAsDescriptorThreeIsRefused) {
    const int datagram = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    Helper helper(served_as_self(), datagram);
    ::close(datagram);
    EXPECT_EQ(helper.wait_exit(), 1);
    EXPECT_EQ(helper.error_output(),
              "Error: root helper I/O failed: fd 3 is not a valid unix stream socket\n");
}

TEST(Server, NotRootItEndsBeforeLookingAtTheSocket) {
    auto options = served_as_self();
    options.own_uid = 1000;
    Helper helper(options);
    EXPECT_EQ(helper.wait_exit(), 1);
    EXPECT_EQ(helper.error_output(), "Error: root helper must run as root\n");
}

}  // namespace
}  // namespace quorvane::root_helper
