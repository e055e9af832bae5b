// The server's limits in both protocols: the body, the header bytes and fields (431), the
// connections at once and per peer, and the bounds on a client that stalls before its first
// request.

#include "core/local_https/https_server.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/https_test_client.hpp"

namespace quorvane::local_https {
namespace {

using test::answered_streams;
using test::bare_connect;
using test::kContinuationFrame;
using test::kDataFrame;
using test::kEndHeaders;
using test::kEndStream;
using test::kGoawayFrame;
using test::kHeadersFrame;
using test::ResponseStatuses;
using test::ServerFixture;
using test::short_bounds;
using test_support::ClientRequest;

// Whether the server ended the connection of `fd` (a FIN or a reset) within `bound`.
bool closed_within(int fd, std::chrono::milliseconds bound) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) <= 0) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// The server answers an announced length over the limit without reading the body and closes;
// a client still sending it sees its write fail, and must still be able to read the answer.
TEST_F(ServerFixture, ABodyFarOverTheLimitIsAnsweredThoughTheClientsWriteFails) {
    start();
    const auto answer =
        test_support::http1_exchange(port_, {{"POST", "/v1/echo", std::string(8 << 20, 'x'), {}}});
    ASSERT_EQ(answer.error, "");
    ASSERT_EQ(answer.responses.size(), 1u);
    EXPECT_EQ(answer.responses[0].status, 413);
    EXPECT_EQ(answer.responses[0].header("connection"), "close");
}

// A header list over the 8,192 bytes: HTTP/1.1 answers 431 and closes (a head of some 8,300
// bytes on the wire, two fields of 4,120); HTTP/2 answers 431 on that stream alone (two fields of
// 4,000 bytes, some 8,200 with the 32 bytes each field costs), whether the list comes in one
// HEADERS frame or with a CONTINUATION, with a body behind it or not, and answers the next
// request on the same connection.
TEST_F(ServerFixture, AHeaderListOverTheLimitIsAnswered431) {
    start();
    {
        SCOPED_TRACE("HTTP/1.1");
        test_support::RawTlsClient client(port_, "http/1.1");
        ASSERT_EQ(client.error(), "");
        std::string request = "GET /v1/unknown HTTP/1.1\r\nhost: x\r\n";
        request += "x-first: " + std::string(4120, 'a') + "\r\n";
        request += "x-second: " + std::string(4120, 'b') + "\r\n";
        ASSERT_TRUE(client.write(request + "\r\n"));
        ASSERT_TRUE(client.write("GET /v1/unknown HTTP/1.1\r\nhost: x\r\n\r\n"));
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received) << "still open";
        EXPECT_TRUE(received->starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"))
            << *received;
        EXPECT_NE(received->find("Connection: close\r\n"), std::string::npos) << *received;
        EXPECT_EQ(received->find("HTTP/1.1", 1), std::string::npos) << "the next one answered";
    }

    SCOPED_TRACE("HTTP/2");
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"x-first", std::string(4000, 'a')}, {"x-second", std::string(4000, 'b')}};
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    const auto block = [&](std::uint32_t stream, const char* method, bool end_stream) {
        // The block of a HEADERS frame, without its 9-byte frame header.
        return test_support::http2_headers(stream, method, "/v1/unknown", fields, end_stream)
            .substr(9);
    };
    const std::string split = block(3, "GET", true);
    const std::vector<std::string> records = {
        test_support::http2_preface(),
        test_support::http2_frame(kHeadersFrame, kEndStream | kEndHeaders, 1,
                                  block(1, "GET", true)),
        test_support::http2_frame(kHeadersFrame, kEndStream, 3, split.substr(0, 4100)),
        test_support::http2_frame(kContinuationFrame, kEndHeaders, 3, split.substr(4100)),
        test_support::http2_frame(kHeadersFrame, kEndHeaders, 5, block(5, "POST", false)),
        test_support::http2_frame(kDataFrame, kEndStream, 5, "a body"),
        test_support::http2_headers(7, "GET", "/v1/unknown", {}, true),
    };
    for (const auto& record : records) ASSERT_TRUE(client.write(record));
    ResponseStatuses statuses;
    std::vector<std::pair<std::uint32_t, int>> answered;
    std::string pending;
    bool connection_error = false;
    while (answered.size() < 4 && !connection_error) {
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "closed after " << answered.size() << " answers";
        pending += piece;
        const auto frames = test_support::take_http2_frames(pending);
        for (const auto& frame : frames) connection_error |= frame.type == kGoawayFrame;
        for (const auto& answer : statuses.take(frames)) answered.push_back(answer);
    }
    EXPECT_FALSE(connection_error);
    const std::vector<std::pair<std::uint32_t, int>> want = {
        {1, 431}, {3, 431}, {5, 431}, {7, 404}};
    EXPECT_EQ(answered, want);
}

// At most the field limit per request; one more is refused like a head over the header limit.
TEST_F(ServerFixture, ARequestOverTheFieldLimitIsRefused) {
    start();
    const std::size_t limit = ServerLimits{}.max_header_fields;
    const struct {
        std::size_t fields;
        int status;
    } cases[] = {{limit, 404}, {limit + 1, 431}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        ClientRequest request{"GET", "/v1/unknown", "", {}};
        // The client adds its host field.
        for (std::size_t i = 1; i < c.fields; ++i) {
            request.headers.emplace_back("x-field-" + std::to_string(i), "v");
        }
        const auto answer = test_support::http1_exchange(port_, {request});
        ASSERT_EQ(answer.error, "");
        EXPECT_EQ(answer.responses.at(0).status, c.status);
    }
}

TEST_F(ServerFixture, DropsAClientThatNeverFinishesTheHandshake) {
    ServerLimits limits;
    limits.handshake_timeout = std::chrono::milliseconds(100);
    start(limits);
    const int fd = bare_connect(port_);
    ASSERT_GE(fd, 0);
    const auto before = std::chrono::steady_clock::now();
    const bool closed = closed_within(fd, std::chrono::seconds(10));
    const auto waited = std::chrono::steady_clock::now() - before;
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_LT(waited, std::chrono::seconds(9));  // the server closed it, not our wait
}

// A client that finishes the handshake and then stalls is closed by its bound, unanswered.
TEST_F(ServerFixture, ClosesAConnectionThatStallsAfterTheHandshake) {
    start(short_bounds());
    const struct {
        const char* name;
        std::string alpn;
        std::string sent;
    } cases[] = {
        {"HTTP/1.1, nothing sent", "http/1.1", ""},
        {"HTTP/1.1, half a header", "http/1.1", "GET /v1/unknown HTTP/1.1\r\nhost: x\r\n"},
        {"HTTP/1.1, a body that stops after a byte", "http/1.1",
         "POST /v1/echo HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\nx"},
        {"no ALPN, nothing sent", "", ""},
        {"no ALPN, half the preface", "", "PRI * HTTP/2.0\r\n"},
        {"HTTP/2, no preface", "h2", ""},
        {"HTTP/2, the preface without SETTINGS", "h2", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, c.alpn);
        ASSERT_EQ(client.error(), "");
        if (!c.sent.empty()) {
            ASSERT_TRUE(client.write(c.sent));
        }
        const auto before = std::chrono::steady_clock::now();
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received) << "still open";
        const auto waited = std::chrono::steady_clock::now() - before;
        EXPECT_GE(waited, std::chrono::milliseconds(250));
        EXPECT_LT(waited, std::chrono::seconds(5));
        EXPECT_EQ(received->find("HTTP/1.1"), std::string::npos) << *received;
        EXPECT_TRUE(answered_streams(*received).empty());
    }
}

// Every accepted socket counts, in the handshake or after it; a freed place takes a new one.
TEST_F(ServerFixture, AConnectionBeyondTheCapIsClosedAtOnce) {
    ServerLimits limits;
    limits.max_connections = 2;
    start(limits);
    test_support::RawTlsClient first(port_, "http/1.1");
    test_support::RawTlsClient second(port_, "http/1.1");
    ASSERT_EQ(first.error(), "");
    ASSERT_EQ(second.error(), "");
    EXPECT_NE(test_support::RawTlsClient(port_, "http/1.1").error(), "");

    first.abort();
    ASSERT_TRUE(second.write("GET /v1/unknown HTTP/1.1\r\nconnection: close\r\n\r\n"));
    const auto answered = second.read_until_closed();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->starts_with("HTTP/1.1 404")) << *answered;
    // The places are given back once the server has seen the connections end.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            return test_support::http1_exchange(port_, {{"GET", "/v1/unknown", "", {}}}).error ==
                   "";
        },
        std::chrono::seconds(10)));
}

// Connections beyond one address's share are closed at once, still before their handshake,
// while another address is served; a place given back takes a new one.
TEST_F(ServerFixture, ConnectionsBeyondAPeersShareAreClosedAtOnce) {
    ServerLimits limits;
    limits.max_connections_per_peer = 3;
    start(limits);
    std::vector<int> held;
    for (std::size_t i = 0; i < limits.max_connections_per_peer; ++i) {
        held.push_back(bare_connect(port_, "127.0.0.2"));
        ASSERT_GE(held.back(), 0);
    }
    const int beyond = bare_connect(port_, "127.0.0.2");
    ASSERT_GE(beyond, 0);
    EXPECT_TRUE(closed_within(beyond, std::chrono::seconds(2)));
    ::close(beyond);
    for (const int fd : held) EXPECT_FALSE(closed_within(fd, std::chrono::milliseconds(0)));

    const auto served = test_support::http1_exchange(port_, {{"GET", "/v1/unknown", "", {}}});
    ASSERT_EQ(served.error, "");
    EXPECT_EQ(served.responses.at(0).status, 404);

    ::close(held.back());
    held.pop_back();
    EXPECT_TRUE(test_support::eventually(
        [&] {
            const int fd = bare_connect(port_, "127.0.0.2");
            const bool admitted = fd >= 0 && !closed_within(fd, std::chrono::milliseconds(100));
            if (admitted) {
                held.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
            return admitted;
        },
        std::chrono::seconds(20)));
    for (const int fd : held) ::close(fd);
}

}  // namespace
}  // namespace quorvane::local_https
