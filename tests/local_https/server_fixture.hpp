#pragma once

// The server under test for the files of this folder: a server on loopback with the API's router
// in front of handlers of the tests' own, and what several of the files read of its connections
// and its HTTP/2 frames.

#include "core/api/router.hpp"
#include "core/local_https/https_server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/https_test_client.hpp"

struct nghttp2_hd_inflater;

namespace quorvane::local_https::test {

// A handler that holds its request until the test lets it go, to have one in flight
// (/v1/held).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;

    void reset() {
        std::lock_guard lock(mutex);
        entered = 0;
        released = false;
    }
    void wait_entered(int count = 1) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};
extern Gate g_gate;

// The blocking jobs of /v1/recorded: handed to the pool, and run.
extern std::atomic<int> g_recorded_queued;
extern std::atomic<int> g_recorded_runs;

// The stand-in helper of the test under way, which never answers (/v1/helper).
extern std::filesystem::path g_helper_path;

// A listing-sized answer for a slow reader (/v1/mebibyte): 1 MiB, some 16 s at 64 KB/s.
inline constexpr std::size_t kMebibyteAnswer = std::size_t{1} << 20;
// An answer larger than the socket buffers of both ends hold (/v1/large).
inline constexpr std::size_t kLargeAnswer = std::size_t{4} << 20;

// The router of the tests' handlers, on one context for every server of the process, as in the
// daemon.
std::shared_ptr<const api::Router> test_router(boost::asio::thread_pool& pool);
std::shared_ptr<boost::asio::ssl::context> test_tls();

// A server on 127.0.0.1:0 served by two I/O threads, with a blocking pool of its own; its
// connections on those threads too, or on connection contexts of one thread each.
class ServerFixture : public ::testing::Test {
protected:
    void start(ServerLimits limits = {}, const char* address = "127.0.0.1",
               std::size_t connection_contexts = 0);
    void TearDown() override;
    bool wait_stopped();

    void stop_with_request_in_flight(bool http2, std::size_t connection_contexts = 0);

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{
        io_.get_executor()};
    boost::asio::thread_pool pool_{2};
    std::vector<std::unique_ptr<boost::asio::io_context>> connection_io_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        connection_guards_;
    std::set<std::string> connection_thread_ids_;
    std::vector<std::thread> threads_;
    std::shared_ptr<ServerHandle> handle_;
    std::shared_ptr<HttpsServer> server_;
    std::promise<void> stopped_;
    std::future<void> stopped_future_ = stopped_.get_future();
    bool stopped_seen_ = false;
    std::uint16_t port_ = 0;
};

// Every bound after the handshake, set low.
ServerLimits short_bounds();

// A bare TCP connection from `source` (a loopback address) to 127.0.0.1:`port`, nothing sent;
// -1 when it could not be made.
int bare_connect(std::uint16_t port, const char* source = "127.0.0.1");

// The connections this process's server holds open on `port`: the descriptors whose local end
// is that port, but for the listening one. A connection counts until the server closes it.
std::size_t server_connections(std::uint16_t port);

inline constexpr std::uint8_t kDataFrame = 0x0;
inline constexpr std::uint8_t kHeadersFrame = 0x1;
inline constexpr std::uint8_t kRstStreamFrame = 0x3;
inline constexpr std::uint8_t kSettingsFrame = 0x4;
inline constexpr std::uint8_t kPingFrame = 0x6;
inline constexpr std::uint8_t kGoawayFrame = 0x7;
inline constexpr std::uint8_t kWindowUpdateFrame = 0x8;
inline constexpr std::uint8_t kEndStream = 0x1;
inline constexpr std::uint8_t kAck = 0x1;

// A 32-bit value as the four bytes of a frame's payload.
inline std::string be32_bytes(std::uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    return bytes;
}

// The streams the server sent a response's HEADERS on.
std::vector<std::uint32_t> answered_streams(const std::string& received);

inline constexpr std::uint8_t kContinuationFrame = 0x9;
inline constexpr std::uint8_t kEndHeaders = 0x4;

// The :status of the responses on one connection, decoded with the connection's HPACK table: fed
// every frame the server sent, in order, it gives each response's stream and status as its
// header block completes. A status of -1 stands for a block that does not decode.
class ResponseStatuses {
public:
    ResponseStatuses();
    ~ResponseStatuses();
    ResponseStatuses(const ResponseStatuses&) = delete;
    ResponseStatuses& operator=(const ResponseStatuses&) = delete;

    std::vector<std::pair<std::uint32_t, int>> take(
        const std::vector<test_support::Http2Frame>& frames);

private:
    nghttp2_hd_inflater* inflater_ = nullptr;
    std::string block_;
    std::uint32_t block_stream_ = 0;
};

}  // namespace quorvane::local_https::test
