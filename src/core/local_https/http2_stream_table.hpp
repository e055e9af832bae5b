#pragma once

#include "core/local_https/handler_task.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The streams of one HTTP/2 connection, as the session's callbacks fill them in. Nothing here
// calls nghttp2.
namespace quorvane::local_https {

// One stream: its request as it arrives, then its handler and its answer on the way out.
struct Http2Stream {
    using Clock = std::chrono::steady_clock;

    HttpRequest request;
    // Names and values, each field charged kFieldOverhead (http2_callbacks.cpp) more.
    std::size_t header_bytes = 0;
    std::size_t header_fields = 0;
    // Past kHeaderLimit bytes or the field limit: the request is dropped and answered 431.
    bool header_list_too_large = false;
    bool request_ended = false;  // END_STREAM came
    bool dispatched = false;
    bool reset = false;     // reset by a bound or after an early answer; RST_STREAM is on its way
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

// The open streams by id, the requests received whose handlers have not started yet, and the
// handlers of streams that closed before their answer. Handlers are started and cancelled only
// once nghttp2 has returned, never inside one of its callbacks: the callbacks queue them here.
class Http2StreamTable {
public:
    using Clock = Http2Stream::Clock;
    using Ready = std::vector<std::pair<std::int32_t, HttpRequest>>;

    // A stream of this id that is still open; nothing once it has closed.
    Http2Stream* find(std::int32_t id);
    // A request's HEADERS begin a stream.
    void open(std::int32_t id);
    // The stream is gone; its handler, when still running, is cancelled by cancel_dropped().
    void close(std::int32_t id);
    // Queues the request; start_ready() starts its handler.
    void dispatch(std::int32_t id, Http2Stream& stream);
    // The requests queued since the last look, in the order they completed.
    Ready take_ready() { return std::exchange(ready_, {}); }

    // Starts the handler of each queued request with `start(id, request)`, which gives its task,
    // and keeps the task of a handler that has not finished at once on its stream.
    template <class Start>
    void start_ready(Start&& start) {
        if (ready_.empty()) return;
        auto ready = std::exchange(ready_, {});
        for (auto& [id, request] : ready) {
            Http2Stream* stream = find(id);
            if (stream == nullptr) continue;  // reset in the same bytes: nothing to answer
            auto task = start(id, std::move(request));
            if (!task->finished()) stream->handler = std::move(task);
        }
        ready.clear();
        if (ready_.empty()) ready_ = std::move(ready);  // keeps its storage for the next bytes
    }

    // Cancels the handlers of the streams that closed before their answer (RST_STREAM).
    void cancel_dropped();
    // The connection's end is every client's leaving: every stream's handler is dropped, to be
    // cancelled by cancel_dropped().
    void drop_every_handler();

    // The handler that has run longest, while one runs: the liveness PINGs are for its client.
    std::optional<Clock::time_point> oldest_handler() const;

    auto begin() { return streams_.begin(); }
    auto end() { return streams_.end(); }
    auto begin() const { return streams_.begin(); }
    auto end() const { return streams_.end(); }

private:
    std::map<std::int32_t, std::unique_ptr<Http2Stream>> streams_;
    Ready ready_;                                        // received, handler not started
    std::vector<std::shared_ptr<HandlerTask>> dropped_;  // streams closed, handlers to cancel
};

}  // namespace quorvane::local_https
