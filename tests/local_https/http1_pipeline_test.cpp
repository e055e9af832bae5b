// HTTP/1.1 connections whose client is slow or greedy: a pipeline it never reads, an answer it
// reads slowly, a body it dribbles.

#include "core/local_https/https_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/https_test_client.hpp"

namespace quorvane::local_https {
namespace {

using test::kLargeAnswer;
using test::kMebibyteAnswer;
using test::ServerFixture;

// A client that pipelines requests and never reads holds the answer's write: once no byte has
// left for the write bound, the connection is closed with the answers unsent.
TEST_F(ServerFixture, AnUnreadPipelineIsClosedAfterTheWriteBound) {
    ServerLimits limits;
    limits.write_progress_timeout = std::chrono::milliseconds(500);
    start(limits);
    test_support::RawTlsClient client(port_, "http/1.1");
    ASSERT_EQ(client.error(), "");
    std::string pipeline;
    // Far more than the socket buffers between the two ends hold.
    for (int i = 0; i < 16; ++i) pipeline += "GET /v1/large HTTP/1.1\r\nhost: x\r\n\r\n";
    ASSERT_TRUE(client.write(pipeline));
    // The client reads nothing until the server has given up on the write and closed.
    ASSERT_TRUE(test_support::eventually([&] { return test::server_connections(port_) == 0; },
                                         std::chrono::seconds(20)));
    const auto received = client.read_until_closed();
    ASSERT_TRUE(received) << "still open";
    EXPECT_TRUE(received->starts_with("HTTP/1.1 200"));
    EXPECT_LT(received->size(), 8 * kLargeAnswer);
}

// Each part of a write that leaves is progress: a large answer read slowly but steadily (64 KB/s,
// far longer in all than the bound, with far more of it than the socket buffers hold unread) is
// never cut.
TEST_F(ServerFixture, ASlowButSteadyReaderGetsTheWholeAnswer) {
    ServerLimits limits;
    // Over loopback the reader's window opens some 100 KB at a time, a second or two apart here,
    // and a write waits for one or two of them.
    limits.write_progress_timeout = std::chrono::seconds(5);
    start(limits);
    test_support::RawTlsClient client(port_, "http/1.1");
    ASSERT_EQ(client.error(), "");
    ASSERT_TRUE(client.write("GET /v1/mebibyte HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n"));
    constexpr double kBytesPerSecond = 64'000;
    const auto began = std::chrono::steady_clock::now();
    std::string received;
    for (std::string part; !(part = client.read_some()).empty();) {
        received += part;
        // Paces the reader at kBytesPerSecond.
        std::this_thread::sleep_until(
            began +
            std::chrono::duration<double>(static_cast<double>(received.size()) / kBytesPerSecond));
    }
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200"));
    EXPECT_GT(received.size(), kMebibyteAnswer);
    EXPECT_EQ(received.substr(received.size() - 16), std::string(16, 'x'));
}

// A body dribbled a byte at a time keeps up the progress bound but not the whole-request bound:
// the connection is closed unanswered once it has passed.
TEST_F(ServerFixture, ADribbledBodyIsClosedAtTheWholeRequestBound) {
    ServerLimits limits;
    limits.body_progress_timeout = std::chrono::milliseconds(500);
    limits.whole_request_timeout = std::chrono::seconds(1);
    start(limits);
    test_support::RawTlsClient client(port_, "http/1.1", std::chrono::seconds(3));
    ASSERT_EQ(client.error(), "");
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.write("POST /v1/echo HTTP/1.1\r\nhost: x\r\ncontent-length: 1000\r\n\r\n"));
    // Writes fail once the server has closed (the first one after it may still pass).
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() - began < std::chrono::seconds(4)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // paces the dribble
        refused = !client.write("x");
    }
    const auto dribbled = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(refused) << "still open";
    EXPECT_GE(dribbled, std::chrono::milliseconds(900));
    EXPECT_LT(dribbled, std::chrono::milliseconds(2500));
    const auto received = client.read_until_closed();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->find("HTTP/1.1"), std::string::npos) << *received;
}

}  // namespace
}  // namespace quorvane::local_https
