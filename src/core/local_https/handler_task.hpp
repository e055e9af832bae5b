#pragma once

#include "core/local_https/plain_request.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <functional>
#include <memory>

namespace quorvane::local_https {

// One request's handler, run as a task of its own so that the session can drop it when the
// client leaves. Everything here happens on the session's executor (its strand).
class HandlerTask : public std::enable_shared_from_this<HandlerTask> {
public:
    using Done = std::function<void(HttpResponse)>;

    // Starts the handler on `request`. `done` receives the answer (500 for a handler that threw)
    // unless the task was cancelled before.
    static std::shared_ptr<HandlerTask> start(boost::asio::any_io_executor executor,
                                              std::shared_ptr<const RequestHandler> handler,
                                              HttpRequest request, Done done);

    // Drops the handler at its current wait: the awaited operation ends as aborted, and the
    // handler unwinds (a root-helper connection it holds is closed); `done` is never called.
    // Work handed to the blocking pool that no thread has taken yet is dropped when it gets
    // there; work already running runs to its end. Nothing happens once finished.
    void cancel();
    bool finished() const noexcept { return finished_; }

    explicit HandlerTask(boost::asio::any_io_executor executor, Done done)
        : executor_(std::move(executor)), done_(std::move(done)) {}

private:
    boost::asio::any_io_executor executor_;
    Done done_;
    // Lives as long as the task: the handler's coroutine holds on to it until it has ended.
    boost::asio::cancellation_signal signal_;
    bool finished_ = false;
    bool cancelled_ = false;
};

}  // namespace quorvane::local_https
