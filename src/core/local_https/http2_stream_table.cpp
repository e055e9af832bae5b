/*
 * Carries a request from its stream to the ready queue, and a closing stream's unfinished handler
 * to the dropped list, which the session empties outside nghttp2's callbacks.
 */
#include "core/local_https/http2_stream_table.hpp"

namespace quorvane::local_https {

Http2Stream* Http2StreamTable::find(std::int32_t id) {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
}

void Http2StreamTable::open(std::int32_t id) {
    // The stream's address must hold until close(): submit() gives it to nghttp2 as the body's
    // source.
    streams_[id] = std::make_unique<Http2Stream>();
}

void Http2StreamTable::close(std::int32_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    auto& handler = it->second->handler;
    // Moved out first, since the erase destroys the stream.
    if (handler && !handler->finished()) dropped_.push_back(std::move(handler));
    streams_.erase(it);
}

void Http2StreamTable::dispatch(std::int32_t id, Http2Stream& stream) {
    stream.dispatched = true;
    stream.dispatched_at = Clock::now();
    ready_.push_back({id, std::move(stream.request)});
}

void Http2StreamTable::cancel_dropped() {
    // Emptied before the loop, so a handler dropped during a cancel() joins a fresh list.
    for (auto& handler : std::exchange(dropped_, {})) handler->cancel();
}

void Http2StreamTable::drop_every_handler() {
    for (auto& [id, open] : streams_) {
        // The move leaves null behind, so a later close() queues nothing twice.
        if (open->handler) dropped_.push_back(std::move(open->handler));
    }
}

std::optional<Http2StreamTable::Clock::time_point> Http2StreamTable::oldest_handler() const {
    std::optional<Clock::time_point> oldest;
    for (const auto& [id, stream] : streams_) {
        if (stream->handling() && (!oldest || stream->dispatched_at < *oldest)) {
            oldest = stream->dispatched_at;
        }
    }
    return oldest;
}

}  // namespace quorvane::local_https
