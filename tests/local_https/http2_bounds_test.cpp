// The HTTP/2 session's bounds on one connection: the idle connection and the stalled stream, the
// answer on a closed window or never read, the charge of each header field, the whole request,
// and the liveness PINGs while a handler runs.

#include "core/local_https/https_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_helper_peer.hpp"
#include "support/https_test_client.hpp"

namespace quorvane::local_https {
namespace {

using test::be32_bytes;
using test::g_helper_path;
using test::kAck;
using test::kDataFrame;
using test::kEndStream;
using test::kGoawayFrame;
using test::kHeadersFrame;
using test::kLargeAnswer;
using test::kPingFrame;
using test::kRstStreamFrame;
using test::kSettingsFrame;
using test::kWindowUpdateFrame;
using test::ResponseStatuses;
using test::ServerFixture;
using test::short_bounds;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The frames that tell how the server ended streams and the connection, in order: "HEADERS 1",
// "DATA 1 END" (only the DATA frame that ends a stream), "RST_STREAM 1 8", "GOAWAY 1 0".
std::vector<std::string> stream_ends(const std::string& received) {
    std::vector<std::string> seen;
    for (const auto& frame : test_support::http2_frames(received)) {
        const std::string stream = std::to_string(frame.stream);
        if (frame.type == kRstStreamFrame) {
            seen.push_back("RST_STREAM " + stream + " " + std::to_string(be32(frame.payload, 0)));
        } else if (frame.type == kGoawayFrame) {
            seen.push_back("GOAWAY " + std::to_string(be32(frame.payload, 0)) + " " +
                           std::to_string(be32(frame.payload, 4)));
        } else if (frame.type == kHeadersFrame) {
            seen.push_back("HEADERS " + stream);
        } else if (frame.type == kDataFrame && (frame.flags & kEndStream) != 0) {
            seen.push_back("DATA " + stream + " END");
        }
    }
    return seen;
}

constexpr std::uint16_t kSettingsMaxConcurrentStreams = 0x3;
constexpr std::uint16_t kSettingsInitialWindowSize = 0x4;
constexpr std::uint16_t kSettingsMaxHeaderListSize = 0x6;

// The client's windows, of every stream and of the connection, opened as far as they go.
std::string open_windows() {
    constexpr std::uint32_t kMaxWindow = 0x7fffffff;
    return test_support::http2_settings({{kSettingsInitialWindowSize, kMaxWindow}}) +
           test_support::http2_frame(kWindowUpdateFrame, 0, 0, be32_bytes(kMaxWindow - 65535));
}

// After an answer an HTTP/1.1 connection waits for the next request within the idle bound; an
// HTTP/2 connection without a stream gets GOAWAY (NO_ERROR, the last stream); a stream whose
// body stalls is reset with CANCEL while its connection goes on.
TEST_F(ServerFixture, ClosesIdleConnectionsAndResetsStalledStreams) {
    start(short_bounds());
    {
        SCOPED_TRACE("HTTP/1.1 keep-alive");
        test_support::RawTlsClient client(port_, "http/1.1");
        ASSERT_TRUE(client.write("GET /v1/unknown HTTP/1.1\r\nhost: x\r\n\r\n"));
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received);
        EXPECT_TRUE(received->starts_with("HTTP/1.1 404")) << *received;
    }
    const struct {
        const char* name;
        std::string sent;
        std::uint32_t last_stream;
        bool reset;
    } cases[] = {
        {"HTTP/2 without a stream", test_support::http2_preface(), 0, false},
        {"HTTP/2 with a stalled body",
         test_support::http2_preface() +
             test_support::http2_headers(1, "POST", "/v1/echo", {{"content-length", "10"}}, false) +
             test_support::http2_frame(0x0, 0, 1, "x"),
         1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, "h2");
        ASSERT_TRUE(client.write(c.sent));
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received);
        std::vector<std::string> want;
        if (c.reset) want.push_back("RST_STREAM 1 8");                     // CANCEL
        want.push_back("GOAWAY " + std::to_string(c.last_stream) + " 0");  // NO_ERROR
        EXPECT_EQ(stream_ends(*received), want);
    }
}

// An answer that cannot go out, and one that ended before its request, each end their stream,
// after which the connection is idle and closed by that bound.
TEST_F(ServerFixture, AnAnswerThatCannotGoOutEndsItsStreamAndTheConnectionThenIdles) {
    ServerLimits limits = short_bounds();
    limits.blocked_answer_timeout = milliseconds(500);
    start(limits);
    std::string past_the_body_limit;  // its stream never ended
    for (int i = 0; i < 5; ++i)
        past_the_body_limit += test_support::http2_frame(kDataFrame, 0, 1, std::string(16384, 'x'));
    const struct {
        const char* name;
        std::string sent;
        std::vector<std::string> want;
        milliseconds at_least;
    } cases[] = {
        {"the client's stream window stays closed",
         test_support::http2_preface() +
             test_support::http2_settings({{kSettingsInitialWindowSize, 0}}) +
             test_support::http2_headers(1, "GET", "/v1/thread", {}, true),
         {"HEADERS 1", "RST_STREAM 1 8", "GOAWAY 1 0"},  // CANCEL, then NO_ERROR
         milliseconds(750)},
        {"answered 413 while the body still comes",
         test_support::http2_preface() +
             test_support::http2_headers(1, "POST", "/v1/echo", {}, false) + past_the_body_limit,
         {"HEADERS 1", "DATA 1 END", "RST_STREAM 1 0", "GOAWAY 1 0"},  // NO_ERROR after the answer
         milliseconds(250)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, "h2");
        ASSERT_EQ(client.error(), "");
        const auto before = Clock::now();
        ASSERT_TRUE(client.write(c.sent));
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received) << "still open";
        const auto waited = Clock::now() - before;
        EXPECT_EQ(stream_ends(*received), c.want);
        EXPECT_GE(waited, c.at_least);
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
}

// A client that asks for answers and reads none of them loses its connection once a write has
// made no progress for the bound; what it finally reads is far from all it asked for.
TEST_F(ServerFixture, AnswersThatAreNotReadEndTheConnectionAfterTheWriteBound) {
    ServerLimits limits = short_bounds();
    limits.write_progress_timeout = milliseconds(300);
    start(limits);
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    std::string sent = test_support::http2_preface() + open_windows();
    constexpr std::uint32_t kStreams = 4;
    for (std::uint32_t id = 1; id < 2 * kStreams; id += 2)
        sent += test_support::http2_headers(id, "GET", "/v1/large", {}, true);
    ASSERT_TRUE(client.write(sent));
    // The client reads nothing until the server has given up on the write and closed.
    ASSERT_TRUE(test_support::eventually([&] { return test::server_connections(port_) == 0; },
                                         std::chrono::seconds(20)));
    const auto received = client.read_until_closed();
    ASSERT_TRUE(received) << "still open";
    std::size_t body = 0;
    for (const auto& frame : test_support::http2_frames(*received)) {
        if (frame.type == kDataFrame) body += frame.payload.size();
    }
    EXPECT_LT(body, kStreams * kLargeAnswer);
}

// Each partial write is progress, and each window the client opens again ends the wait on it:
// an answer read slowly but steadily is never cut, however much longer than either bound the
// whole of it takes.
TEST_F(ServerFixture, ALargeAnswerReadSlowlyButSteadilyArrivesWhole) {
    ServerLimits limits = short_bounds();
    limits.write_progress_timeout = milliseconds(1500);
    limits.blocked_answer_timeout = milliseconds(500);
    start(limits);
    const struct {
        const char* name;
        bool windows_open;  // else the default windows, opened again by what was read
    } cases[] = {
        {"windows open, the socket buffers full", true},
        {"default windows, each frame read opens them again", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, "h2");
        ASSERT_EQ(client.error(), "");
        ASSERT_TRUE(client.write(test_support::http2_preface() +
                                 (c.windows_open ? open_windows() : std::string()) +
                                 test_support::http2_headers(1, "GET", "/v1/large", {}, true)));
        const auto before = Clock::now();
        std::string pending;
        std::size_t body = 0;
        for (bool ended = false; !ended;) {
            const auto piece = client.read_some();  // at most one TLS record, 16 KiB
            ASSERT_FALSE(piece.empty()) << "cut after " << body << " bytes";
            pending += piece;
            std::string updates;
            for (const auto& frame : test_support::take_http2_frames(pending)) {
                if (frame.type == kRstStreamFrame) FAIL() << "reset after " << body << " bytes";
                if (frame.type != kDataFrame || frame.stream != 1) continue;
                body += frame.payload.size();
                ended = (frame.flags & kEndStream) != 0;
                const std::string increment =
                    be32_bytes(static_cast<std::uint32_t>(frame.payload.size()));
                if (!c.windows_open && !ended && !frame.payload.empty()) {
                    updates += test_support::http2_frame(kWindowUpdateFrame, 0, 0, increment) +
                               test_support::http2_frame(kWindowUpdateFrame, 0, 1, increment);
                }
            }
            if (!updates.empty()) {
                ASSERT_TRUE(client.write(updates));
            }
            std::this_thread::sleep_for(milliseconds(8));  // paces the reader: about 2 MB/s
        }
        EXPECT_EQ(body, kLargeAnswer);
        EXPECT_GT(Clock::now() - before, limits.write_progress_timeout);
    }
}

// Every header field costs its name and value and 32 bytes more, and a request has at most 100
// of them: 8,000 references to one tiny dynamic-table entry, a few bytes on the wire, are answered
// 431 like a request over the header limit, stream after stream, and the connection goes on.
TEST_F(ServerFixture, TinyIndexedHeaderFieldsAreChargedAndRefusedWhileTheConnectionGoesOn) {
    start();
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    ASSERT_TRUE(client.write(test_support::http2_preface()));
    // A field with a one-byte name and no value, added to the dynamic table as entry 62, then
    // 7,999 one-byte references to it.
    const std::string fields = std::string(
                                   "\x40\x01"
                                   "a\x00",
                                   4) +
                               std::string(7999, '\xbe');
    constexpr std::size_t kRequests = 100;
    constexpr std::size_t kMaxOpen = 16;
    std::map<std::uint16_t, std::uint32_t> settings;
    std::set<std::uint32_t> open;
    std::vector<std::uint32_t> answered;
    std::size_t refused = 0;  // answered 431
    ResponseStatuses statuses;
    std::size_t most_open = 0;
    std::uint32_t next = 1;
    std::string pending;
    while (refused + answered.size() < kRequests) {
        std::string out;
        while (open.size() < kMaxOpen && next < 2 * kRequests) {
            out += test_support::http2_headers(next, "GET", "/v1/unknown", {}, true, fields);
            open.insert(next);
            next += 2;
        }
        most_open = std::max(most_open, open.size());
        if (!out.empty()) {
            ASSERT_TRUE(client.write(out));
        }
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "closed after " << refused << " refused";
        pending += piece;
        const auto frames = test_support::take_http2_frames(pending);
        for (const auto& frame : frames) {
            if (frame.type == kSettingsFrame && (frame.flags & kAck) == 0) {
                for (std::size_t at = 0; at + 6 <= frame.payload.size(); at += 6) {
                    const auto id = static_cast<std::uint16_t>(
                        (static_cast<std::uint8_t>(frame.payload[at]) << 8) |
                        static_cast<std::uint8_t>(frame.payload[at + 1]));
                    settings[id] = be32(frame.payload, at + 2);
                }
                ASSERT_TRUE(client.write(test_support::http2_frame(kSettingsFrame, kAck, 0, "")));
            }
        }
        for (const auto& [stream, status] : statuses.take(frames)) {
            if (open.erase(stream) == 0) continue;
            if (status == 431) {
                ++refused;
            } else {
                answered.push_back(stream);
            }
        }
    }
    EXPECT_EQ(settings[kSettingsMaxConcurrentStreams], 16u);
    EXPECT_EQ(settings[kSettingsMaxHeaderListSize], kHeaderLimit);
    EXPECT_EQ(most_open, kMaxOpen);
    EXPECT_EQ(refused, kRequests);
    EXPECT_TRUE(answered.empty()) << answered.size() << " answered";

    ASSERT_TRUE(client.write(test_support::http2_headers(next, "GET", "/v1/unknown", {}, true)));
    bool served = false;
    while (!served) {
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "no answer to a plain request";
        pending += piece;
        for (const auto& frame : test_support::take_http2_frames(pending))
            served = served || (frame.type == kHeadersFrame && frame.stream == next);
    }
}

// A body that keeps its progress bound with a byte now and then is reset (CANCEL) when the whole
// request has taken its bound, counted from the request's first byte.
TEST_F(ServerFixture, ADribbledBodyIsResetAtTheWholeRequestBound) {
    ServerLimits limits = short_bounds();
    limits.body_progress_timeout = milliseconds(1000);
    limits.whole_request_timeout = milliseconds(1500);
    start(limits);
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    const auto before = Clock::now();
    ASSERT_TRUE(client.write(
        test_support::http2_preface() +
        test_support::http2_headers(1, "POST", "/v1/echo", {{"content-length", "100"}}, false)));
    std::string pending;
    std::optional<Clock::duration> reset_after;
    while (!reset_after && Clock::now() - before < std::chrono::seconds(5)) {
        if (!client.readable(milliseconds(250))) {
            ASSERT_TRUE(client.write(test_support::http2_frame(kDataFrame, 0, 1, "x")));
            continue;
        }
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "closed before the stream was reset";
        pending += piece;
        for (const auto& frame : test_support::take_http2_frames(pending)) {
            if (frame.type != kRstStreamFrame || frame.stream != 1) continue;
            EXPECT_EQ(be32(frame.payload, 0), 8u);  // CANCEL
            reset_after = Clock::now() - before;
        }
    }
    ASSERT_TRUE(reset_after) << "never reset";
    EXPECT_GE(*reset_after, limits.whole_request_timeout);
    EXPECT_LT(*reset_after, milliseconds(3000));
}

// While a handler runs, the session PINGs its client; a client that answers keeps its
// connection, one that falls silent after a PING counts as gone and its handler is dropped.
TEST_F(ServerFixture, ALongHandlerPingsItsClientAndIsDroppedWhenTheClientFallsSilent) {
    ServerLimits limits = short_bounds();
    limits.ping_interval = milliseconds(300);
    limits.ping_timeout = milliseconds(1000);
    start(limits);
    auto helper = test_support::FakeHelperPeer::holding();
    g_helper_path = helper->path();
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    ASSERT_TRUE(client.write(test_support::http2_preface() +
                             test_support::http2_headers(1, "GET", "/v1/helper", {}, true)));
    ASSERT_TRUE(helper->wait_requests(1));

    std::size_t pings = 0;
    std::string pending;
    const auto answering_until = Clock::now() + 3 * limits.ping_timeout;
    while (Clock::now() < answering_until) {
        if (!client.readable(milliseconds(50))) continue;
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "closed while the client answered its PINGs";
        pending += piece;
        for (const auto& frame : test_support::take_http2_frames(pending)) {
            if (frame.type != kPingFrame || (frame.flags & kAck) != 0) continue;
            ++pings;
            ASSERT_TRUE(
                client.write(test_support::http2_frame(kPingFrame, kAck, 0, frame.payload)));
        }
    }
    EXPECT_GE(pings, 5u);

    const auto silent_since = Clock::now();
    const auto rest = client.read_until_closed();
    ASSERT_TRUE(rest) << "still open after the client fell silent";
    const auto waited = Clock::now() - silent_since;
    EXPECT_GE(waited, limits.ping_timeout - milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_TRUE(helper->wait_closed_by_daemon(1));
}

}  // namespace
}  // namespace quorvane::local_https
