#include "daemon/shutdown_flag.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvane::daemon {

namespace asio = boost::asio;
using Wakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

namespace detail {

struct FlagState {
    std::mutex mutex;
    bool value = false;
    bool closed = false;
    // One channel per waiting receiver; a wake sent before the wait begins is kept.
    std::vector<std::shared_ptr<Wakeup>> waiters;

    void wake_all() {
        std::vector<std::shared_ptr<Wakeup>> woken;
        {
            std::lock_guard lock(mutex);
            woken.swap(waiters);
        }
        for (auto& w : woken) w->try_send(boost::system::error_code{});
    }
};

}  // namespace detail

ShutdownFlag::ShutdownFlag() : state_(std::make_shared<detail::FlagState>()) {}

ShutdownFlag::~ShutdownFlag() {
    close();
}

ShutdownFlag::Receiver ShutdownFlag::subscribe() const {
    return Receiver(state_);
}

void ShutdownFlag::set() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->value) return;
        state_->value = true;
    }
    state_->wake_all();
}

void ShutdownFlag::close() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->closed = true;
    }
    state_->wake_all();
}

bool ShutdownFlag::Receiver::stop_requested() const {
    std::lock_guard lock(state_->mutex);
    return state_->value || state_->closed;
}

asio::awaitable<void> ShutdownFlag::Receiver::wait_for_stop() const {
    auto executor = co_await asio::this_coro::executor;
    auto wakeup = std::make_shared<Wakeup>(executor, 1);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->value || state_->closed) co_return;
        state_->waiters.push_back(wakeup);
    }
    boost::system::error_code ignored;
    co_await wakeup->async_receive(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace quorvane::daemon
