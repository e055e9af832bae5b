// The HTTP/2 session's time bounds: when each falls due, and what happens then.
#include "core/local_https/http2_session.hpp"

#include <algorithm>

namespace quorvane::local_https {

// Notes since when the connection is idle (no stream receives its request, no handler runs,
// no answer bytes wait) and since when each answer waits on a closed flow-control window.
void Http2Session::track(Clock::time_point now) {
    bool idle = true;
    const auto connection = connection_window();
    for (auto& [id, stream] : streams_) {
        if (stream->receiving() || stream->handling()) idle = false;
        if (!stream->body_waiting()) {
            stream->blocked_since.reset();
            continue;
        }
        idle = false;
        const auto window = std::min(connection, stream_window(id));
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

Http2Session::Clock::time_point Http2Session::next_ping(Clock::time_point handler_since) const {
    return std::max(handler_since, last_ping_) + limits_.ping_interval;
}

// When the next bound falls due: the pending write's progress, the preface, the idle
// connection, each request still arriving, each answer on a closed window, and the liveness
// PINGs while a handler runs.
Http2Session::Clock::time_point Http2Session::next_deadline() const {
    auto next = Clock::time_point::max();
    if (write_pending_) next = write_progress_ + limits_.write_progress_timeout;
    if (!settings_seen_) return std::min(next, started_ + limits_.preface_timeout);
    if (idle_since_ && !idle_closed_) next = std::min(next, *idle_since_ + limits_.idle_timeout);
    for (const auto& [id, stream] : streams_) {
        if (stream->receiving()) {
            next = std::min({next, stream->last_progress + limits_.body_progress_timeout,
                             stream->first_byte + limits_.whole_request_timeout});
        }
        if (stream->blocked_since) {
            next = std::min(next, *stream->blocked_since + limits_.blocked_answer_timeout);
        }
    }
    if (const auto handler_since = streams_.oldest_handler()) {
        next = std::min(next, next_ping(*handler_since));
        if (unanswered_ping_) next = std::min(next, *unanswered_ping_ + limits_.ping_timeout);
    }
    return next;
}

// Applies the bounds that are due; false when the connection is to be closed at once, with
// no answer: a write without progress, no preface in time, or a client gone silent after a
// PING while its handler runs.
bool Http2Session::enforce_bounds(Clock::time_point now) {
    if (write_pending_ && now >= write_progress_ + limits_.write_progress_timeout) return false;
    if (!settings_seen_) return now < started_ + limits_.preface_timeout;
    if (idle_since_ && !idle_closed_ && now >= *idle_since_ + limits_.idle_timeout) {
        idle_closed_ = true;
        end_idle_connection();
    }
    for (auto& [id, stream] : streams_) {
        const bool request_late =
            stream->receiving() && (now >= stream->last_progress + limits_.body_progress_timeout ||
                                    now >= stream->first_byte + limits_.whole_request_timeout);
        const bool answer_stuck =
            stream->blocked_since && now >= *stream->blocked_since + limits_.blocked_answer_timeout;
        if (request_late || answer_stuck) cancel(id, *stream);
    }
    const auto handler_since = streams_.oldest_handler();
    if (!handler_since) {
        unanswered_ping_.reset();
        return true;
    }
    if (unanswered_ping_ && now >= *unanswered_ping_ + limits_.ping_timeout) return false;
    if (now >= next_ping(*handler_since)) {
        send_liveness_ping();
        last_ping_ = now;
        if (!unanswered_ping_) unanswered_ping_ = now;
    }
    return true;
}

}  // namespace quorvane::local_https
