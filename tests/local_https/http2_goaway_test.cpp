// The HTTP/2 session after the client's GOAWAY, and the bound that ends a client that stops in
// each of the session's states: every frame here is written as a TLS record of its own.

#include "core/local_https/https_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/https_test_client.hpp"

namespace quorvane::local_https {
namespace {

using test::be32_bytes;
using test::g_gate;
using test::kAck;
using test::kEndStream;
using test::kGoawayFrame;
using test::kPingFrame;
using test::kRstStreamFrame;
using test::kSettingsFrame;
using test::kWindowUpdateFrame;
using test::ResponseStatuses;
using test::ServerFixture;
using test::short_bounds;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::string goaway(std::uint32_t last_stream) {
    return test_support::http2_frame(kGoawayFrame, 0, 0, be32_bytes(last_stream) + be32_bytes(0));
}

const std::string kPing = test_support::http2_frame(kPingFrame, 0, 0, "probe-01");
const std::string kSettingsAck = test_support::http2_frame(kSettingsFrame, kAck, 0, "");

// Reads until a frame that `wanted` accepts has come; the frames read on the way are appended to
// `seen`. False when the connection ended or went silent first.
template <class Wanted>
bool read_until(test_support::RawTlsClient& client, std::string& pending,
                std::vector<test_support::Http2Frame>& seen, Wanted wanted) {
    for (;;) {
        const auto piece = client.read_some();
        if (piece.empty()) return false;
        pending += piece;
        bool found = false;
        for (auto& frame : test_support::take_http2_frames(pending)) {
            found = found || wanted(frame);
            seen.push_back(std::move(frame));
        }
        if (found) return true;
    }
}

// The session: the preface, the server's SETTINGS read and acknowledged.
void open_session(test_support::RawTlsClient& client, std::string& pending) {
    ASSERT_EQ(client.error(), "");
    ASSERT_TRUE(client.write(test_support::http2_preface()));
    std::vector<test_support::Http2Frame> seen;
    ASSERT_TRUE(read_until(client, pending, seen, [](const auto& frame) {
        return frame.type == kSettingsFrame && (frame.flags & kAck) == 0;
    }));
    ASSERT_TRUE(client.write(kSettingsAck));
}

// A client's GOAWAY with one more frame right behind it, in a record of its own: the connection
// ends at once, on connection after connection, under the default bounds (an idle bound of a
// minute). A WINDOW_UPDATE for a stream already served is ignored.
TEST_F(ServerFixture, TheClientsGoawayEndsTheConnectionWhateverFrameFollowsIt) {
    start();
    const struct {
        const char* name;
        bool serve_first;
        std::string behind;
    } cases[] = {
        {"PING", false, kPing},
        {"SETTINGS", false, test_support::http2_frame(kSettingsFrame, 0, 0, "")},
        {"WINDOW_UPDATE of the connection", false,
         test_support::http2_frame(kWindowUpdateFrame, 0, 0, be32_bytes(1024))},
        {"WINDOW_UPDATE of a closed stream", true,
         test_support::http2_frame(kWindowUpdateFrame, 0, 1, be32_bytes(1024))},
    };
    constexpr int kConnections = 10;
    for (const auto& c : cases) {
        for (int i = 0; i < kConnections; ++i) {
            SCOPED_TRACE(std::string(c.name) + ", connection " + std::to_string(i));
            test_support::RawTlsClient client(port_, "h2", seconds(10));
            std::string pending;
            open_session(client, pending);
            std::uint32_t last = 0;
            if (c.serve_first) {
                ASSERT_TRUE(
                    client.write(test_support::http2_headers(1, "GET", "/v1/unknown", {}, true)));
                std::vector<test_support::Http2Frame> seen;
                ASSERT_TRUE(read_until(client, pending, seen, [](const auto& frame) {
                    return frame.stream == 1 && (frame.flags & kEndStream) != 0;
                }));
                last = 1;
            }
            ASSERT_TRUE(client.write(goaway(last)));
            ASSERT_TRUE(client.write(c.behind));
            const auto before = Clock::now();
            const auto rest = client.read_until_closed();
            ASSERT_TRUE(rest) << "still open";
            EXPECT_LT(Clock::now() - before, seconds(3));
        }
    }
}

// With a stream open the session goes on after the client's GOAWAY: a PING behind it is answered,
// the stream's answer goes out once its handler is done, and then the connection ends.
TEST_F(ServerFixture, AfterTheClientsGoawayTheOpenStreamIsAnsweredThenTheConnectionEnds) {
    start();
    test_support::RawTlsClient client(port_, "h2", seconds(10));
    std::string pending;
    open_session(client, pending);
    ASSERT_TRUE(client.write(test_support::http2_headers(1, "GET", "/v1/held", {}, true)));
    ASSERT_TRUE(test_support::eventually(
        [] {
            std::lock_guard lock(g_gate.mutex);
            return g_gate.entered == 1;
        },
        seconds(10)));
    ASSERT_TRUE(client.write(goaway(0)));
    ASSERT_TRUE(client.write(kPing));
    std::vector<test_support::Http2Frame> seen;
    ASSERT_TRUE(read_until(client, pending, seen, [](const auto& frame) {
        return frame.type == kPingFrame && (frame.flags & kAck) != 0 && frame.payload == "probe-01";
    }));

    g_gate.release();
    const auto before = Clock::now();
    const auto rest = client.read_until_closed();
    ASSERT_TRUE(rest) << "still open";
    EXPECT_LT(Clock::now() - before, seconds(3));
    pending += *rest;
    for (auto& frame : test_support::take_http2_frames(pending)) seen.push_back(std::move(frame));
    ResponseStatuses statuses;
    const auto answered = statuses.take(seen);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0], (std::pair<std::uint32_t, int>{1, 200}));
    bool body_ended = false;
    for (const auto& frame : seen) {
        body_ended = body_ended || (frame.type == test::kDataFrame && frame.stream == 1 &&
                                    (frame.flags & kEndStream) != 0);
    }
    EXPECT_TRUE(body_ended);
}

// A client that stops in any state of the session is closed by that state's bound (each set to
// 300 ms here), and one whose GOAWAY leaves nothing open at once.
TEST_F(ServerFixture, AClientThatStopsInAnyStateOfTheSessionIsClosedByItsBound) {
    start(short_bounds());
    const std::string half_open =
        test_support::http2_headers(1, "POST", "/v1/echo", {{"content-length", "10"}}, false);
    const struct {
        const char* name;
        bool open_session;
        std::vector<std::string> records;
        bool bounded;       // closed by a bound, not at once
        bool stream_reset;  // the half-open stream gets RST_STREAM CANCEL first
    } cases[] = {
        {"the handshake done, nothing sent", false, {}, true, false},
        {"SETTINGS exchanged", true, {}, true, false},
        {"a stream half open", true, {half_open}, true, true},
        {"after GOAWAY, a stream half open", true, {half_open, goaway(0)}, true, true},
        {"after GOAWAY, nothing open", true, {goaway(0)}, false, false},
        {"after GOAWAY and a PING, nothing open", true, {goaway(0), kPing}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, "h2", seconds(10));
        ASSERT_EQ(client.error(), "");
        std::string pending;
        if (c.open_session) open_session(client, pending);
        const auto before = Clock::now();
        for (const auto& record : c.records) ASSERT_TRUE(client.write(record));
        const auto rest = client.read_until_closed();
        ASSERT_TRUE(rest) << "still open";
        const auto waited = Clock::now() - before;
        // The bound counts from the session's start or the stream's headers, a little earlier.
        if (c.bounded) {
            EXPECT_GE(waited, milliseconds(200));
        }
        EXPECT_LT(waited, seconds(3));
        pending += *rest;
        bool reset = false;
        for (const auto& frame : test_support::take_http2_frames(pending)) {
            reset = reset || (frame.type == kRstStreamFrame && frame.stream == 1 &&
                              frame.payload == be32_bytes(0x8));
        }
        EXPECT_EQ(reset, c.stream_reset);
    }
}

}  // namespace
}  // namespace quorvane::local_https
