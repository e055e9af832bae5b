// Every nghttp2 call of the server is in this file: the library renames functions between
// releases, and one place is easier to follow.
#include "core/base/ascii.hpp"
#include "core/local_https/http2_session.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::local_https {
namespace {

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

}  // namespace

// The callbacks nghttp2 calls while it reads the client's bytes and writes the session's; each
// gets the session as its user data.
struct Http2Callbacks {
    static Http2Session& self_of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length,
                             uint32_t* flags, nghttp2_data_source* source, void*) {
        auto* stream = static_cast<Http2Stream*>(source->ptr);
        const std::size_t left = stream->response_body.size() - stream->sent;
        const std::size_t n = std::min(left, length);
        std::memcpy(buffer, stream->response_body.data() + stream->sent, n);
        stream->sent += n;
        // Bytes that leave show the window open again, however briefly.
        if (n > 0) stream->blocked_since.reset();
        if (stream->sent == stream->response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // Any frame from the client shows that it is still there.
    static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd*, void* user_data) {
        self_of(user_data).unanswered_ping_.reset();
        return 0;
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            self_of(user_data).streams_.open(frame->hd.stream_id);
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
        Http2Stream* stream = self.streams_.find(frame->hd.stream_id);
        if (stream == nullptr || stream->header_list_too_large) return 0;
        const std::string_view n(reinterpret_cast<const char*>(name), name_length);
        stream->header_bytes += name_length + value_length + kFieldOverhead;
        if (!n.starts_with(':')) ++stream->header_fields;
        // Too many header bytes or fields: the rest of the list is decoded and dropped, and the
        // stream is answered 431 once it is whole; the connection goes on.
        if (stream->header_bytes > kHeaderLimit ||
            stream->header_fields > self.limits_.max_header_fields) {
            stream->header_list_too_large = true;
            stream->request = {};
            return 0;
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
        Http2Stream* stream = self.streams_.find(stream_id);
        if (stream == nullptr || stream->dispatched) return 0;
        stream->last_progress = Clock::now();
        if (stream->request.body.size() + length > kBodyLimit) {
            // Refused while receiving: answered now, whatever else of the body comes is dropped.
            stream->request.body_status = BodyStatus::TooLarge;
            stream->request.body.clear();
            self.streams_.dispatch(stream_id, *stream);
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
            if (Http2Stream* stream = self.streams_.find(frame->hd.stream_id);
                stream != nullptr && stream->header_list_too_large && !stream->dispatched) {
                self.refuse_header_list(frame->hd.stream_id, *stream);
            }
            [[fallthrough]];
        case NGHTTP2_DATA:
            if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
                Http2Stream* stream = self.streams_.find(frame->hd.stream_id);
                if (stream == nullptr) break;
                stream->request_ended = true;
                if (!stream->dispatched) self.streams_.dispatch(frame->hd.stream_id, *stream);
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

    // An answer that ended before its request (413 or 431 while the body still comes) ends the
    // stream with RST_STREAM(NO_ERROR) after its last frame, so that the stream does not stay half
    // open.
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
            return 0;
        }
        auto& self = self_of(user_data);
        Http2Stream* stream = self.streams_.find(frame->hd.stream_id);
        if (stream != nullptr && !stream->request_ended && !stream->reset) {
            self.reset(frame->hd.stream_id, *stream, NGHTTP2_NO_ERROR);
        }
        return 0;
    }

    // The stream's handler is cancelled once nghttp2 has returned, never inside its callback.
    static int on_stream_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user_data) {
        self_of(user_data).streams_.close(stream_id);
        return 0;
    }
};

Http2Session::~Http2Session() {
    if (session_ != nullptr) nghttp2_session_del(session_);
}

bool Http2Session::open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_frame_callback(callbacks,
                                                          &Http2Callbacks::on_begin_frame);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks,
                                                            &Http2Callbacks::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Http2Callbacks::on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks,
                                                              &Http2Callbacks::on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Http2Callbacks::on_frame_recv);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Http2Callbacks::on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks,
                                                           &Http2Callbacks::on_stream_close);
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
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) !=
        0) {
        return false;
    }
    return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                 kConnectionWindow) == 0;
}

bool Http2Session::receive(const char* data, std::size_t size) {
    const auto consumed =
        nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(data), size);
    return consumed >= 0;
}

bool Http2Session::collect_output(std::string& out) {
    while (out.size() < kWriteBatch) {
        const uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) return false;
        if (n == 0) break;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return true;
}

bool Http2Session::wants_io() const {
    return nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0;
}

void Http2Session::submit(std::int32_t id, HttpResponse response) {
    if (finished_) return;
    Http2Stream* stream = streams_.find(id);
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
    for (const auto& [name, value] : stream->response_headers) nva.push_back(make_nv(name, value));
    nghttp2_data_provider provider{};
    provider.source.ptr = stream;
    provider.read_callback = &Http2Callbacks::read_body;
    const bool has_body = !stream->response_body.empty();
    nghttp2_submit_response(session_, id, nva.data(), nva.size(), has_body ? &provider : nullptr);
    wake();
}

void Http2Session::refuse_header_list(std::int32_t id, Http2Stream& stream) {
    stream.dispatched = true;  // whatever of its body comes is dropped
    HttpResponse refusal;
    refusal.status = kHeaderFieldsTooLarge;
    submit(id, std::move(refusal));
}

void Http2Session::cancel(std::int32_t id, Http2Stream& stream) {
    reset(id, stream, NGHTTP2_CANCEL);
}

void Http2Session::reset(std::int32_t id, Http2Stream& stream, std::uint32_t error) {
    stream.reset = true;
    stream.blocked_since.reset();
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, error);
}

void Http2Session::announce_stop() {
    nghttp2_submit_shutdown_notice(session_);
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, kDrainPing.data());
}

void Http2Session::end_idle_connection() {
    nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
}

void Http2Session::send_liveness_ping() {
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, kLivenessPing.data());
}

std::int32_t Http2Session::connection_window() const {
    return nghttp2_session_get_remote_window_size(session_);
}

std::int32_t Http2Session::stream_window(std::int32_t id) const {
    return nghttp2_session_get_stream_remote_window_size(session_, id);
}

}  // namespace quorvane::local_https
