// A client that leaves: its handler is dropped, a job it queued never runs, and the accepted
// socket watches for a peer that vanished without a word.

#include "core/local_https/https_server.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_helper_peer.hpp"
#include "support/https_test_client.hpp"

namespace quorvane::local_https {
namespace {

using test::answered_streams;
using test::bare_connect;
using test::g_gate;
using test::g_helper_path;
using test::g_recorded_queued;
using test::g_recorded_runs;
using test::kRstStreamFrame;
using test::ServerFixture;
using test::short_bounds;

// The server's end of the connection whose client end is bound to 127.0.0.1:`client_port`; -1
// when this process has none (yet).
int server_end_of(std::uint16_t client_port) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == client_port) {
            return fd;
        }
    }
    return -1;
}

// A job still queued when its client leaves is dropped when the pool reaches it; the pool goes
// on with the next one.
TEST_F(ServerFixture, AQueuedJobOfAClientThatHasLeftIsNeverRun) {
    start(short_bounds());
    g_recorded_queued = 0;
    g_recorded_runs = 0;
    std::vector<test_support::RawTlsClient> holders;
    for (int i = 0; i < 2; ++i) {  // both pool threads are taken
        auto& holder = holders.emplace_back(port_, "http/1.1");
        ASSERT_EQ(holder.error(), "");
        ASSERT_TRUE(holder.write("GET /v1/held HTTP/1.1\r\nhost: x\r\n\r\n"));
    }
    g_gate.wait_entered(2);
    {
        test_support::RawTlsClient leaving(port_, "h2");
        ASSERT_EQ(leaving.error(), "");
        ASSERT_TRUE(leaving.write(test_support::http2_preface() +
                                  test_support::http2_headers(1, "GET", "/v1/recorded", {}, true)));
        ASSERT_TRUE(test_support::eventually([] { return g_recorded_queued >= 1; },
                                             std::chrono::seconds(20)));
        leaving.abort();
    }
    // The server has seen the departure, and dropped the job, once it has closed the connection.
    ASSERT_TRUE(
        test_support::eventually([&] { return test::server_connections(port_) == holders.size(); },
                                 std::chrono::seconds(20)));
    g_gate.release();

    // Queued behind the dropped job, this one runs only once the pool has passed that.
    const auto answer = test_support::http1_exchange(port_, {{"GET", "/v1/recorded", "", {}}});
    ASSERT_EQ(answer.error, "");
    ASSERT_EQ(answer.responses.at(0).status, 200);
    EXPECT_EQ(g_recorded_queued, 2);
    EXPECT_EQ(g_recorded_runs, 1);
}

// A client that leaves while its handler waits for the root helper drops the handler: the
// helper's connection is closed, and nothing is written to the client afterwards.
TEST_F(ServerFixture, AHandlerIsDroppedWhenItsClientLeaves) {
    start(short_bounds());
    const std::string cancel =
        test_support::http2_frame(kRstStreamFrame, 0, 1, std::string("\0\0\0\x08", 4));
    enum class Leave { Close, ResetStream };
    const struct {
        const char* name;
        std::string alpn;
        Leave leave;
    } cases[] = {
        {"HTTP/1.1, the socket shut down", "http/1.1", Leave::Close},
        {"HTTP/2, the connection shut down", "h2", Leave::Close},
        {"HTTP/2, the stream reset", "h2", Leave::ResetStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto helper = test_support::FakeHelperPeer::holding();
        g_helper_path = helper->path();
        test_support::RawTlsClient client(port_, c.alpn);
        ASSERT_EQ(client.error(), "");
        if (c.alpn == "h2") {
            ASSERT_TRUE(
                client.write(test_support::http2_preface() +
                             test_support::http2_headers(1, "GET", "/v1/helper", {}, true)));
        } else {
            ASSERT_TRUE(client.write("GET /v1/helper HTTP/1.1\r\nhost: x\r\n\r\n"));
        }
        ASSERT_TRUE(helper->wait_requests(1));
        if (c.leave == Leave::Close) {
            client.abort();
        } else {
            // The stream is reset, and the connection answers another one.
            ASSERT_TRUE(client.write(
                cancel + test_support::http2_headers(3, "GET", "/v1/unknown", {}, true)));
        }
        EXPECT_TRUE(helper->wait_closed_by_daemon(1));
        if (c.leave == Leave::ResetStream) {
            const auto received = client.read_until_closed();  // ends with the idle bound
            ASSERT_TRUE(received);
            EXPECT_EQ(answered_streams(*received), std::vector<std::uint32_t>{3});
        }
    }
}

// A client that leaves while its handler waits is seen even when it pipelined more than the
// session keeps of the next request.
TEST_F(ServerFixture, AClientLeavingBehindAFullPipelineDropsItsHandler) {
    start();
    auto helper = test_support::FakeHelperPeer::holding();
    g_helper_path = helper->path();
    test_support::RawTlsClient client(port_, "http/1.1");
    ASSERT_EQ(client.error(), "");
    std::string sent = "GET /v1/helper HTTP/1.1\r\nhost: x\r\n\r\n";
    while (sent.size() < 12 * kHeaderLimit) sent += "GET /v1/unknown HTTP/1.1\r\nhost: x\r\n\r\n";
    ASSERT_TRUE(client.write(sent));
    ASSERT_TRUE(helper->wait_requests(1));
    // Paces the client's leaving: it stays a moment after its last write, as a peer may, so that
    // the session has read what it keeps of the pipeline before the client goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.abort();
    EXPECT_TRUE(helper->wait_closed_by_daemon(1));
}

// Accepted sockets probe a silent peer, so that one that vanished is seen within about 30 s, and
// wake their writer as the peer reads.
TEST_F(ServerFixture, AcceptedSocketsWatchForAVanishedPeer) {
    start();
    const int client = bare_connect(port_);
    ASSERT_GE(client, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length), 0);
    // The server's end, once the accept has set its options (the descriptor shows a moment
    // before that).
    auto keepalive_of = [](int fd) {
        int value = 0;
        socklen_t value_length = sizeof value;
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &value_length);
        return value;
    };
    int server = -1;
    (void)test_support::eventually(
        [&] {
            server = server_end_of(ntohs(local.sin_port));
            return server >= 0 && keepalive_of(server) != 0;
        },
        std::chrono::seconds(5));
    ASSERT_GE(server, 0);
    const struct {
        const char* name;
        int level;
        int option;
        int value;
    } cases[] = {
        {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 15},
        {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 5},
        {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 3},
        {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, 30'000},
        {"TCP_NOTSENT_LOWAT", IPPROTO_TCP, TCP_NOTSENT_LOWAT, 128 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int value = -1;
        socklen_t value_length = sizeof value;
        ASSERT_EQ(::getsockopt(server, c.level, c.option, &value, &value_length), 0);
        EXPECT_EQ(value, c.value);
    }
    ::close(client);
}

}  // namespace
}  // namespace quorvane::local_https
