#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <memory>
#include <optional>

#include "daemon/process_error.hpp"
#include "daemon/runtime.hpp"

namespace quorvane::daemon {

// The wait for SIGTERM or SIGINT, split so that the handlers can be registered before the body
// announces itself: a stop request that follows the announcement at once is never lost.
class ShutdownSignal {
public:
    // Registers handlers for SIGTERM and then SIGINT on the runtime's main context. A
    // registration failure is kept and reported by wait().
    static ShutdownSignal register_handlers(Runtime& runtime);

    // Completes with success on the first SIGTERM or SIGINT, or fails with the operating
    // system's text when a handler could not be registered. The handlers then stay registered
    // until the runtime shuts down, so later signals are ignored.
    boost::asio::awaitable<ProcessResult<>> wait();

private:
    ShutdownSignal(Runtime& runtime, std::shared_ptr<boost::asio::signal_set> set,
                   std::optional<ProcessError> failure)
        : runtime_(&runtime), set_(std::move(set)), failure_(std::move(failure)) {}

    Runtime* runtime_;
    std::shared_ptr<boost::asio::signal_set> set_;
    std::optional<ProcessError> failure_;
};

// Registers its own handlers and waits, as above.
boost::asio::awaitable<ProcessResult<>> wait_for_shutdown_signal(Runtime& runtime);

}  // namespace quorvane::daemon
