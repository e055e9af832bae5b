#include "core/pairing/pairing_clock.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvane::pairing {
namespace {

class SystemPairingClock final : public PairingClock {
public:
    base::DateTime utc_now() const override { return system_->utc_now(); }
    std::chrono::steady_clock::time_point steady_now() const override {
        return system_->steady_now();
    }
    boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) const override {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
        boost::system::error_code ec;
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }

private:
    std::shared_ptr<const base::Clock> system_ = base::system_clock();
};

}  // namespace

std::shared_ptr<const PairingClock> system_pairing_clock() {
    static const auto clock = std::make_shared<const SystemPairingClock>();
    return clock;
}

base::DateTime add_seconds(const base::DateTime& time, std::int64_t seconds) noexcept {
    return base::DateTime::from_unix(time.unix_seconds() + seconds, time.subsecond_nanoseconds());
}

}  // namespace quorvane::pairing
