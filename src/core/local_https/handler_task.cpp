#include "core/local_https/handler_task.hpp"

#include "core/base/coroutine_definitions.hpp"
#include "core/base/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <utility>

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;

// A handler that threw is answered with a bare 500; the log says what it threw.
void log_failure(const std::exception_ptr& failure) {
    static const log::Target target{log::core_target("local_https")};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        target.error("request handler failed", log::field("error", std::string_view(e.what())));
    } catch (...) {
        target.error("request handler failed", log::field("error", std::string_view("unknown")));
    }
}

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
// Holds the handler for as long as it runs, which may outlast its connection.
asio::awaitable<HttpResponse> run_handler(std::shared_ptr<const RequestHandler> handler,
                                          HttpRequest request) {
    co_return co_await handler->handle(std::move(request));
}
QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace

std::shared_ptr<HandlerTask> HandlerTask::start(asio::any_io_executor executor,
                                                std::shared_ptr<const RequestHandler> handler,
                                                HttpRequest request, Done done) {
    auto task = std::make_shared<HandlerTask>(executor, std::move(done));
    asio::co_spawn(
        executor, run_handler(std::move(handler), std::move(request)),
        asio::bind_cancellation_slot(task->signal_.slot(),
                                     [task](std::exception_ptr failure, HttpResponse response) {
                                         task->finished_ = true;
                                         auto finish = std::move(task->done_);
                                         if (!task->cancelled_ && finish) {
                                             if (failure) {
                                                 log_failure(failure);
                                                 response = HttpResponse{500, {}, {}};
                                             }
                                             finish(std::move(response));
                                         }
                                         // The coroutine is still unwinding and uses the signal:
                                         // keep the task past it.
                                         asio::post(task->executor_, [task] {});
                                     }));
    return task;
}

void HandlerTask::cancel() {
    if (finished_ || cancelled_) return;
    cancelled_ = true;
    signal_.emit(asio::cancellation_type::terminal);
}

}  // namespace quorvane::local_https
