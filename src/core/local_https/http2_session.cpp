// The HTTP/2 session's loop, its reader and its writer, and the handlers of its requests; the
// nghttp2 session it drives is in http2_callbacks.cpp, its time bounds in http2_bounds.cpp.
#include "core/local_https/http2_session.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <utility>

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

}  // namespace

asio::awaitable<void> Http2Session::run(TlsStream& stream, std::string initial) {
    auto executor = co_await asio::this_coro::executor;
    stream_ = &stream;
    wake_.emplace(executor);
    started_ = Clock::now();
    idle_since_ = started_;
    if (!open_session()) co_return;

    if (!initial.empty() && !receive(initial.data(), initial.size())) co_return;
    streams_.cancel_dropped();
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
            } else if (!reader_running_ || !wants_io()) {
                break;
            }
        }
        track(Clock::now());
        co_await wait_for_work(next_deadline());
        if (!enforce_bounds(Clock::now())) break;
    }
    // The reader and the writer must be gone before the connection closes the TLS stream. A
    // cancel reaches only an operation that waits on the socket at that moment: a TLS read that
    // is between two socket reads (the rest of a record) waits again after it. So the socket is
    // cancelled again and again until both are back; each TLS operation ends at the first
    // cancel that finds it waiting.
    closing_ = true;
    while (reader_running_ || write_pending_) {
        error_code ignored;
        beast::get_lowest_layer(stream).socket().cancel(ignored);
        co_await wait_for_work(Clock::now() + kCancelAgain);
    }
    finished_ = true;
    // The connection's end is every client's leaving: the handlers still running are dropped.
    streams_.drop_every_handler();
    streams_.cancel_dropped();
    stream_ = nullptr;
}

void Http2Session::begin_graceful_stop() {
    if (draining_ || session_ == nullptr || finished_) {
        draining_ = true;
        return;
    }
    draining_ = true;
    // The notice tells the client to open no more streams; the ping's answer proves that
    // it has seen it, and the final GOAWAY then names the last stream that is served.
    announce_stop();
    wake();
}

std::optional<std::vector<HttpRequest>> Http2Session::receive_in_memory(
    std::string_view client_bytes, const HttpResponse& answer) {
    constexpr std::size_t kReadBytes = 16384;  // one read of the read loop
    if (!open_session()) return std::nullopt;
    std::vector<HttpRequest> requests;
    std::string out;
    do {
        const auto piece = client_bytes.substr(0, kReadBytes);
        client_bytes.remove_prefix(piece.size());
        if (!piece.empty() && !receive(piece.data(), piece.size())) return std::nullopt;
        for (auto& [id, request] : streams_.take_ready()) {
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

// Writes out_ in partial writes, each of which counts as progress; the loop in run() is woken
// once all of it is out or the write failed.
void Http2Session::start_write() {
    write_pending_ = true;
    write_progress_ = Clock::now();
    write_rest();
}

void Http2Session::write_rest() {
    stream_->async_write_some(
        asio::buffer(out_.data() + out_sent_, out_.size() - out_sent_),
        asio::bind_executor(wake_->get_executor(),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                                self->on_written(ec, n);
                            }));
}

void Http2Session::on_written(error_code ec, std::size_t n) {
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

asio::awaitable<void> Http2Session::wait_for_work(asio::steady_timer::time_point until) {
    error_code ignored;
    wake_->expires_at(until);
    co_await wake_->async_wait(redirect(ignored));
}

void Http2Session::wake() {
    if (wake_) wake_->cancel();
}

// Reads until the session ends. Once run() is closing no new read starts: a read that the TLS
// layer serves from a record it already holds never waits on the socket, so the cancel of
// run() would miss it, and the read after it would wait on the socket for good.
asio::awaitable<void> Http2Session::read_loop(std::shared_ptr<Http2Session> self) {
    std::array<char, 16384> buffer{};
    while (self->stream_ != nullptr && !self->closing_) {
        error_code ec;
        const std::size_t n =
            co_await self->stream_->async_read_some(asio::buffer(buffer), redirect(ec));
        if (ec || self->closing_ || !self->receive(buffer.data(), n)) break;
        self->streams_.cancel_dropped();
        self->start_ready();
        self->wake();
    }
    self->reader_running_ = false;
    self->wake();
}

// Runs on the session's strand, where each handler starts at once and runs until it first
// waits; never inside an nghttp2 callback.
void Http2Session::start_ready() {
    streams_.start_ready([this](std::int32_t id, HttpRequest request) {
        return HandlerTask::start(wake_->get_executor(), handler_, std::move(request),
                                  [self = shared_from_this(), id](HttpResponse response) {
                                      self->submit(id, std::move(response));
                                  });
    });
}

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
