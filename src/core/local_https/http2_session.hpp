#pragma once

#include "core/local_https/http2_stream_table.hpp"
#include "core/local_https/session.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct nghttp2_session;

// The HTTP/2 session behind make_http2_session, declared for the files that make it up:
// http2_session.cpp runs it (the loop, the reader, the writer, the handlers),
// http2_callbacks.cpp holds every call of nghttp2 and its callbacks, http2_bounds.cpp the time
// bounds. Only session.hpp is the transport's interface.
namespace quorvane::local_https {

class Http2Session final : public Session, public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(std::shared_ptr<const RequestHandler> handler, const ServerLimits& limits)
        : handler_(std::move(handler)), limits_(limits) {}
    ~Http2Session() override;

    boost::asio::awaitable<void> run(TlsStream& stream, std::string initial) override;
    void begin_graceful_stop() override;

    // See read_http2_requests.
    std::optional<std::vector<HttpRequest>> receive_in_memory(std::string_view client_bytes,
                                                              const HttpResponse& answer);

private:
    using Clock = std::chrono::steady_clock;
    friend struct Http2Callbacks;

    // The nghttp2 session (http2_callbacks.cpp).
    bool open_session();
    bool receive(const char* data, std::size_t size);
    // Appends what nghttp2 has to send, up to a batch; false on a fatal session error.
    bool collect_output(std::string& out);
    // Whether nghttp2 still reads or writes anything on this connection.
    bool wants_io() const;
    void submit(std::int32_t id, HttpResponse response);
    // Answers a request whose header list is over the limit with 431; its handler never runs.
    void refuse_header_list(std::int32_t id, Http2Stream& stream);
    // RST_STREAM with CANCEL, from a bound.
    void cancel(std::int32_t id, Http2Stream& stream);
    void reset(std::int32_t id, Http2Stream& stream, std::uint32_t error);
    // The graceful stop's notice and its PING.
    void announce_stop();
    // GOAWAY with NO_ERROR and the last stream id; the connection ends once it is out.
    void end_idle_connection();
    void send_liveness_ping();
    // What the client's flow-control windows, of the connection and of a stream, let out.
    std::int32_t connection_window() const;
    std::int32_t stream_window(std::int32_t id) const;

    // The reader, the writer and the handlers (http2_session.cpp).
    void start_write();
    void write_rest();
    void on_written(boost::system::error_code ec, std::size_t n);
    boost::asio::awaitable<void> wait_for_work(
        boost::asio::steady_timer::time_point until = boost::asio::steady_timer::time_point::max());
    static boost::asio::awaitable<void> read_loop(std::shared_ptr<Http2Session> self);
    // Starts the handlers of the requests queued while nghttp2 read the last bytes.
    void start_ready();
    void wake();

    // The time bounds (http2_bounds.cpp).
    void track(Clock::time_point now);
    Clock::time_point next_ping(Clock::time_point handler_since) const;
    Clock::time_point next_deadline() const;
    bool enforce_bounds(Clock::time_point now);

    std::shared_ptr<const RequestHandler> handler_;
    ServerLimits limits_;
    TlsStream* stream_ = nullptr;
    nghttp2_session* session_ = nullptr;
    std::optional<boost::asio::steady_timer> wake_;
    Http2StreamTable streams_;
    std::string out_;                   // the batch being written
    std::size_t out_sent_ = 0;          // the part of it already written
    Clock::time_point write_progress_;  // the pending write's start or last partial write
    Clock::time_point started_;
    std::optional<Clock::time_point> idle_since_;  // empty while the connection is busy
    Clock::time_point last_ping_;                  // the last liveness PING
    // The first liveness PING since the client's last frame.
    std::optional<Clock::time_point> unanswered_ping_;
    bool settings_seen_ = false;
    bool idle_closed_ = false;
    bool reader_running_ = false;
    bool write_pending_ = false;
    bool write_failed_ = false;
    bool closing_ = false;  // run() is ending: no further write starts
    bool draining_ = false;
    bool goaway_sent_ = false;
    bool finished_ = false;
};

}  // namespace quorvane::local_https
