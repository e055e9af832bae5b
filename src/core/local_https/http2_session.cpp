// Every nghttp2 call of the server is in this file: the library renames functions between
// releases, and one place is easier to follow.
#include "core/base/ascii.hpp"
#include "core/local_https/handler_task.hpp"
#include "core/local_https/session.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

// The per-stream window: a body of the full limit fits without waiting for a window update.
constexpr std::int32_t kStreamWindow = 2 * static_cast<std::int32_t>(kBodyLimit);
constexpr std::int32_t kConnectionWindow = 1 << 20;
constexpr std::size_t kWriteBatch = 64 * 1024;
// What a header field costs against kHeaderLimit beyond its name and value: the estimate of
// RFC 9113 section 6.5.2, which also keeps a flood of tiny indexed fields expensive.
constexpr std::size_t kFieldOverhead = 32;
// The opaque data of the session's own PINGs: the graceful stop's, whose answer lets the final
// GOAWAY go out, and the liveness check's while a handler runs.
constexpr std::array<std::uint8_t, 8> kDrainPing = {'d', 'r', 'a', 'i', 'n', 'i', 'n', 'g'};
constexpr std::array<std::uint8_t, 8> kLivenessPing = {'l', 'i', 'v', 'e', 'n', 'e', 's', 's'};

using Clock = std::chrono::steady_clock;

auto redirect(error_code& ec) {
    return asio::redirect_error(asio::use_awaitable, ec);
}

// Headers that only mean something on an HTTP/1.1 connection; HTTP/2 forbids them.
bool connection_specific(std::string_view name) {
    return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
           name == "transfer-encoding" || name == "upgrade";
}

nghttp2_nv make_nv(const std::string& name, const std::string& value) {
    // nghttp2 only reads through these pointers.
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
}

class Http2Session final : public Session, public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(std::shared_ptr<const RequestHandler> handler, const ServerLimits& limits)
        : handler_(std::move(handler)), limits_(limits) {}

    ~Http2Session() override {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run(TlsStream& stream, std::string initial) override {
        auto executor = co_await asio::this_coro::executor;
        stream_ = &stream;
        wake_.emplace(executor);
        started_ = Clock::now();
        idle_since_ = started_;
        if (!open_session()) co_return;

        if (!initial.empty() && !receive(initial.data(), initial.size())) co_return;
        cancel_dropped();
        start_ready();
        if (draining_) {
            draining_ = false;
            begin_graceful_stop();
        }
        reader_running_ = true;
        asio::co_spawn(executor, read_loop(shared_from_this()), asio::detached);

        // One loop for the session: it hands nghttp2's output to the writer, and on every wake
        // (bytes read, an answer, a write's progress, a bound due) applies the bounds, also while
        // a write is pending.
        for (;;) {
            if (write_failed_) break;
            if (!write_pending_) {
                out_.clear();
                out_sent_ = 0;
                if (!collect_output(out_)) break;
                if (!out_.empty()) {
                    start_write();
                } else if (!reader_running_ || (nghttp2_session_want_read(session_) == 0 &&
                                                nghttp2_session_want_write(session_) == 0)) {
                    break;
                }
            }
            track(Clock::now());
            co_await wait_for_work(next_deadline());
            if (!enforce_bounds(Clock::now())) break;
        }
        // The reader and the writer must be gone before the connection closes the TLS stream.
        closing_ = true;
        if (reader_running_ || write_pending_) {
            error_code ignored;
            beast::get_lowest_layer(stream).socket().cancel(ignored);
            while (reader_running_ || write_pending_) co_await wait_for_work();
        }
        finished_ = true;
        // The connection's end is every client's leaving: the handlers still running are dropped.
        for (auto& [id, open] : streams_) {
            if (open->handler) dropped_.push_back(std::move(open->handler));
        }
        cancel_dropped();
        stream_ = nullptr;
    }

    void begin_graceful_stop() override {
        if (draining_ || session_ == nullptr || finished_) {
            draining_ = true;
            return;
        }
        draining_ = true;
        // The notice tells the client to open no more streams; the ping's answer proves that
        // it has seen it, and the final GOAWAY then names the last stream that is served.
        nghttp2_submit_shutdown_notice(session_);
        nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, kDrainPing.data());
        wake();
    }

    // See read_http2_requests.
    std::optional<std::vector<HttpRequest>> receive_in_memory(std::string_view client_bytes,
                                                              const HttpResponse& answer) {
        constexpr std::size_t kReadBytes = 16384;  // one read of the read loop
        if (!open_session()) return std::nullopt;
        std::vector<HttpRequest> requests;
        std::string out;
        do {
            const auto piece = client_bytes.substr(0, kReadBytes);
            client_bytes.remove_prefix(piece.size());
            if (!piece.empty() && !receive(piece.data(), piece.size())) return std::nullopt;
            for (auto& [id, request] : std::exchange(ready_, {})) {
                requests.push_back(request);
                submit(id, answer);
            }
            do {
                out.clear();
                if (!collect_output(out)) return std::nullopt;
            } while (!out.empty());
        } while (!client_bytes.empty());
        return requests;
    }

private:
    struct Stream {
        HttpRequest request;
        std::size_t header_bytes = 0;  // names and values, each field charged kFieldOverhead more
        std::size_t header_fields = 0;
        bool request_ended = false;  // END_STREAM came
        bool dispatched = false;
        bool reset = false;  // reset by a bound or after an early answer; RST_STREAM is on its way
        bool answered = false;  // the handler's answer is submitted
        // The request's first byte, and the last time it brought something: its headers, or a
        // piece of its body.
        Clock::time_point first_byte = Clock::now();
        Clock::time_point last_progress = first_byte;
        Clock::time_point dispatched_at;
        // Since when the answer's body waits on a closed flow-control window.
        std::optional<Clock::time_point> blocked_since;
        std::shared_ptr<HandlerTask> handler;
        std::vector<std::pair<std::string, std::string>> response_headers;
        std::string response_body;
        std::size_t sent = 0;

        bool receiving() const { return !dispatched && !reset; }
        bool handling() const { return dispatched && !answered && !reset; }
        bool body_waiting() const { return answered && !reset && sent < response_body.size(); }
    };

    bool open_session() {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks, &on_begin_frame);
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
        nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
        const int created = nghttp2_session_server_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        if (created != 0) {
            session_ = nullptr;
            return false;
        }
        const std::array<nghttp2_settings_entry, 3> settings{{
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS,
             static_cast<std::uint32_t>(limits_.max_concurrent_streams)},
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kHeaderLimit)},
        }};
        if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(),
                                    settings.size()) != 0) {
            return false;
        }
        return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                     kConnectionWindow) == 0;
    }

    bool receive(const char* data, std::size_t size) {
        const auto consumed =
            nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data), size);
        return consumed >= 0;
    }

    // Appends what nghttp2 has to send, up to a batch; false on a fatal session error.
    bool collect_output(std::string& out) {
        while (out.size() < kWriteBatch) {
            const uint8_t* data = nullptr;
            const auto n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) return false;
            if (n == 0) break;
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        return true;
    }

    // Writes out_ in partial writes, each of which counts as progress; the loop in run() is woken
    // once all of it is out or the write failed.
    void start_write() {
        write_pending_ = true;
        write_progress_ = Clock::now();
        write_rest();
    }

    void write_rest() {
        stream_->async_write_some(
            asio::buffer(out_.data() + out_sent_, out_.size() - out_sent_),
            asio::bind_executor(wake_->get_executor(),
                                [self = shared_from_this()](error_code ec, std::size_t n) {
                                    self->on_written(ec, n);
                                }));
    }

    void on_written(error_code ec, std::size_t n) {
        if (ec) write_failed_ = true;
        out_sent_ += n;
        write_progress_ = Clock::now();
        if (!ec && !closing_ && out_sent_ < out_.size()) {
            write_rest();
            return;
        }
        write_pending_ = false;
        wake();
    }

    asio::awaitable<void> wait_for_work(
        asio::steady_timer::time_point until = asio::steady_timer::time_point::max()) {
        error_code ignored;
        wake_->expires_at(until);
        co_await wake_->async_wait(redirect(ignored));
    }

    // Notes since when the connection is idle (no stream receives its request, no handler runs,
    // no answer bytes wait) and since when each answer waits on a closed flow-control window.
    void track(Clock::time_point now) {
        bool idle = true;
        const auto connection_window = nghttp2_session_get_remote_window_size(session_);
        for (auto& [id, stream] : streams_) {
            if (stream->receiving() || stream->handling()) idle = false;
            if (!stream->body_waiting()) {
                stream->blocked_since.reset();
                continue;
            }
            idle = false;
            const auto window = std::min(
                connection_window, nghttp2_session_get_stream_remote_window_size(session_, id));
            if (window > 0) {
                stream->blocked_since.reset();
            } else if (!stream->blocked_since) {
                stream->blocked_since = now;
            }
        }
        if (!idle) {
            idle_since_.reset();
        } else if (!idle_since_) {
            idle_since_ = now;
        }
    }

    // The handler that has run longest, while one runs: the liveness PINGs are for its client.
    std::optional<Clock::time_point> oldest_handler() const {
        std::optional<Clock::time_point> oldest;
        for (const auto& [id, stream] : streams_) {
            if (stream->handling() && (!oldest || stream->dispatched_at < *oldest)) {
                oldest = stream->dispatched_at;
            }
        }
        return oldest;
    }

    Clock::time_point next_ping(Clock::time_point handler_since) const {
        return std::max(handler_since, last_ping_) + limits_.ping_interval;
    }

    // When the next bound falls due: the pending write's progress, the preface, the idle
    // connection, each request still arriving, each answer on a closed window, and the liveness
    // PINGs while a handler runs.
    Clock::time_point next_deadline() const {
        auto next = Clock::time_point::max();
        if (write_pending_) next = write_progress_ + limits_.write_progress_timeout;
        if (!settings_seen_) return std::min(next, started_ + limits_.preface_timeout);
        if (idle_since_ && !idle_closed_)
            next = std::min(next, *idle_since_ + limits_.idle_timeout);
        for (const auto& [id, stream] : streams_) {
            if (stream->receiving()) {
                next = std::min({next, stream->last_progress + limits_.body_progress_timeout,
                                 stream->first_byte + limits_.whole_request_timeout});
            }
            if (stream->blocked_since) {
                next = std::min(next, *stream->blocked_since + limits_.blocked_answer_timeout);
            }
        }
        if (const auto handler_since = oldest_handler()) {
            next = std::min(next, next_ping(*handler_since));
            if (unanswered_ping_) next = std::min(next, *unanswered_ping_ + limits_.ping_timeout);
        }
        return next;
    }

    // Applies the bounds that are due; false when the connection is to be closed at once, with
    // no answer: a write without progress, no preface in time, or a client gone silent after a
    // PING while its handler runs.
    bool enforce_bounds(Clock::time_point now) {
        if (write_pending_ && now >= write_progress_ + limits_.write_progress_timeout) return false;
        if (!settings_seen_) return now < started_ + limits_.preface_timeout;
        if (idle_since_ && !idle_closed_ && now >= *idle_since_ + limits_.idle_timeout) {
            // GOAWAY with NO_ERROR and the last stream id; the connection ends once it is out.
            idle_closed_ = true;
            nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
        }
        for (auto& [id, stream] : streams_) {
            const bool request_late =
                stream->receiving() &&
                (now >= stream->last_progress + limits_.body_progress_timeout ||
                 now >= stream->first_byte + limits_.whole_request_timeout);
            const bool answer_stuck =
                stream->blocked_since &&
                now >= *stream->blocked_since + limits_.blocked_answer_timeout;
            if (request_late || answer_stuck) reset(id, *stream, NGHTTP2_CANCEL);
        }
        const auto handler_since = oldest_handler();
        if (!handler_since) {
            unanswered_ping_.reset();
            return true;
        }
        if (unanswered_ping_ && now >= *unanswered_ping_ + limits_.ping_timeout) return false;
        if (now >= next_ping(*handler_since)) {
            nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, kLivenessPing.data());
            last_ping_ = now;
            if (!unanswered_ping_) unanswered_ping_ = now;
        }
        return true;
    }

    void reset(std::int32_t id, Stream& stream, std::uint32_t error) {
        stream.reset = true;
        stream.blocked_since.reset();
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, error);
    }

    // Cancels the handlers of the streams that closed before their answer (RST_STREAM).
    void cancel_dropped() {
        for (auto& handler : std::exchange(dropped_, {})) handler->cancel();
    }

    void wake() {
        if (wake_) wake_->cancel();
    }

    static asio::awaitable<void> read_loop(std::shared_ptr<Http2Session> self) {
        std::array<char, 16384> buffer{};
        for (;;) {
            if (self->stream_ == nullptr) break;
            error_code ec;
            const std::size_t n =
                co_await self->stream_->async_read_some(asio::buffer(buffer), redirect(ec));
            if (ec || !self->receive(buffer.data(), n)) break;
            self->cancel_dropped();
            self->start_ready();
            self->wake();
        }
        self->reader_running_ = false;
        self->wake();
    }

    Stream* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    // Queues the request; start_ready() starts its handler once nghttp2 has returned, so that a
    // handler never runs inside an nghttp2 callback.
    void dispatch(std::int32_t id, Stream& stream) {
        stream.dispatched = true;
        stream.dispatched_at = Clock::now();
        ready_.push_back({id, std::move(stream.request)});
    }

    // Starts the handlers of the requests queued while nghttp2 read the last bytes. Runs on the
    // session's strand, where each handler starts at once and runs until it first waits.
    void start_ready() {
        if (ready_.empty()) return;
        auto ready = std::exchange(ready_, {});
        auto self = shared_from_this();
        for (auto& [id, request] : ready) {
            Stream* stream = find(id);
            if (stream == nullptr) continue;  // reset in the same bytes: nothing to answer
            auto task = HandlerTask::start(
                wake_->get_executor(), handler_, std::move(request),
                [self, id](HttpResponse response) { self->submit(id, std::move(response)); });
            if (!task->finished()) stream->handler = std::move(task);
        }
        ready.clear();
        if (ready_.empty()) ready_ = std::move(ready);  // keeps its storage for the next bytes
    }

    void submit(std::int32_t id, HttpResponse response) {
        if (finished_) return;
        Stream* stream = find(id);
        if (stream == nullptr) return;  // the client reset the stream meanwhile
        stream->answered = true;
        stream->response_headers.emplace_back(":status", std::to_string(response.status));
        for (auto& header : response.headers) {
            std::string name = base::to_ascii_lower(header.name);
            if (connection_specific(name)) continue;
            stream->response_headers.emplace_back(std::move(name), std::move(header.value));
        }
        stream->response_body = std::move(response.body);
        std::vector<nghttp2_nv> nva;
        nva.reserve(stream->response_headers.size());
        for (const auto& [name, value] : stream->response_headers)
            nva.push_back(make_nv(name, value));
        nghttp2_data_provider provider{};
        provider.source.ptr = stream;
        provider.read_callback = &read_body;
        const bool has_body = !stream->response_body.empty();
        nghttp2_submit_response(session_, id, nva.data(), nva.size(),
                                has_body ? &provider : nullptr);
        wake();
    }

    static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                             uint32_t* flags, nghttp2_data_source* source, void*) {
        auto* stream = static_cast<Stream*>(source->ptr);
        const std::size_t left = stream->response_body.size() - stream->sent;
        const std::size_t n = std::min(left, length);
        std::memcpy(buffer, stream->response_body.data() + stream->sent, n);
        stream->sent += n;
        // Bytes that leave show the window open again, however briefly.
        if (n > 0) stream->blocked_since.reset();
        if (stream->sent == stream->response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static Http2Session& self_of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    // Any frame from the client shows that it is still there.
    static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd*, void* user_data) {
        self_of(user_data).unanswered_ping_.reset();
        return 0;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            self_of(user_data).streams_[frame->hd.stream_id] = std::make_unique<Stream>();
        }
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                         size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                         void* user_data) {
        auto& self = self_of(user_data);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
            return 0;  // trailers are not read
        }
        Stream* stream = self.find(frame->hd.stream_id);
        if (stream == nullptr) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), name_length);
        stream->header_bytes += name_length + value_length + kFieldOverhead;
        if (!n.starts_with(':')) ++stream->header_fields;
        // Too many header bytes or fields: the stream is reset, the connection goes on.
        if (stream->header_bytes > kHeaderLimit ||
            stream->header_fields > self.limits_.max_header_fields) {
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        std::string v(reinterpret_cast<const char*>(value), value_length);
        if (n == ":method") {
            stream->request.method = std::move(v);
        } else if (n == ":path") {
            stream->request.target = std::move(v);
        } else if (!n.starts_with(':')) {
            stream->request.headers.push_back({std::string(n), std::move(v)});
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                             size_t length, void* user_data) {
        auto& self = self_of(user_data);
        Stream* stream = self.find(stream_id);
        if (stream == nullptr || stream->dispatched) return 0;
        stream->last_progress = Clock::now();
        if (stream->request.body.size() + length > kBodyLimit) {
            // Refused while receiving: answered now, whatever else of the body comes is dropped.
            stream->request.body_status = BodyStatus::TooLarge;
            stream->request.body.clear();
            self.dispatch(stream_id, *stream);
            return 0;
        }
        stream->request.body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame,
                             void* user_data) {
        auto& self = self_of(user_data);
        switch (frame->hd.type) {
        case NGHTTP2_HEADERS:
        case NGHTTP2_DATA:
            if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
                Stream* stream = self.find(frame->hd.stream_id);
                if (stream == nullptr) break;
                stream->request_ended = true;
                if (!stream->dispatched) self.dispatch(frame->hd.stream_id, *stream);
            }
            break;
        case NGHTTP2_SETTINGS:
            if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) self.settings_seen_ = true;
            break;
        case NGHTTP2_PING:
            if ((frame->hd.flags & NGHTTP2_FLAG_ACK) != 0 && self.draining_ && !self.goaway_sent_ &&
                std::memcmp(frame->ping.opaque_data, kDrainPing.data(), kDrainPing.size()) == 0) {
                self.goaway_sent_ = true;
                nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE,
                                      nghttp2_session_get_last_proc_stream_id(session),
                                      NGHTTP2_NO_ERROR, nullptr, 0);
            }
            break;
        default: break;
        }
        return 0;
    }

    // An answer that ended before its request (413 while the body still comes) ends the stream
    // with RST_STREAM(NO_ERROR) after its last frame, so that the stream does not stay half open.
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
            return 0;
        }
        auto& self = self_of(user_data);
        Stream* stream = self.find(frame->hd.stream_id);
        if (stream != nullptr && !stream->request_ended && !stream->reset) {
            self.reset(frame->hd.stream_id, *stream, NGHTTP2_NO_ERROR);
        }
        return 0;
    }

    static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user_data) {
        auto& self = self_of(user_data);
        auto it = self.streams_.find(stream_id);
        if (it == self.streams_.end()) return 0;
        // Cancelled once nghttp2 has returned, never inside its callback.
        auto& handler = it->second->handler;
        if (handler && !handler->finished()) self.dropped_.push_back(std::move(handler));
        self.streams_.erase(it);
        return 0;
    }

    std::shared_ptr<const RequestHandler> handler_;
    ServerLimits limits_;
    TlsStream* stream_ = nullptr;
    nghttp2_session* session_ = nullptr;
    std::optional<asio::steady_timer> wake_;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::vector<std::pair<std::int32_t, HttpRequest>> ready_;  // received, handler not started
    std::vector<std::shared_ptr<HandlerTask>> dropped_;        // streams closed, handlers to cancel
    std::string out_;                                          // the batch being written
    std::size_t out_sent_ = 0;                                 // the part of it already written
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

}  // namespace

std::shared_ptr<Session> make_http2_session(std::shared_ptr<const RequestHandler> handler,
                                            const ServerLimits& limits) {
    return std::make_shared<Http2Session>(std::move(handler), limits);
}

std::optional<std::vector<HttpRequest>> read_http2_requests(std::string_view client_bytes,
                                                            const HttpResponse& answer) {
    Http2Session session(nullptr, ServerLimits{});
    return session.receive_in_memory(client_bytes, answer);
}

}  // namespace quorvane::local_https
