#include "daemon/shutdown_signal.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <signal.h>

namespace quorvane::daemon {
namespace {

ProcessError registration_error(const boost::system::error_code& ec) {
    return ProcessError(fmt::format("{} (os error {})", ec.message(), ec.value()));
}

}  // namespace

ShutdownSignal ShutdownSignal::register_handlers(Runtime& runtime) {
    auto set = std::make_shared<boost::asio::signal_set>(runtime.main_context());
    boost::system::error_code ec;
    set->add(SIGTERM, ec);
    if (!ec) set->add(SIGINT, ec);
    std::optional<ProcessError> failure;
    if (ec) failure = registration_error(ec);
    return ShutdownSignal(runtime, std::move(set), std::move(failure));
}

boost::asio::awaitable<ProcessResult<>> ShutdownSignal::wait() {
    if (failure_) co_return *failure_;
    boost::system::error_code ec;
    // Any completion counts: a signal, or the end of the signal stream.
    co_await set_->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    runtime_->retain(set_);
    co_return ProcessResult<>{};
}

boost::asio::awaitable<ProcessResult<>> wait_for_shutdown_signal(Runtime& runtime) {
    auto signal = ShutdownSignal::register_handlers(runtime);
    co_return co_await signal.wait();
}

}  // namespace quorvane::daemon
