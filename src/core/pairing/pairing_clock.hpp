#pragma once

#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace quorvane::pairing {

// The agent's clocks with the pause between two polls of a control file. The pause is an
// asynchronous timer, so a waiting request or console holds no thread. Tests hand in their own
// clock whose pause only moves its time on.
class PairingClock : public base::Clock {
public:
    virtual boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) const = 0;
};

// The system's clocks, pausing on a timer of the calling coroutine's executor.
std::shared_ptr<const PairingClock> system_pairing_clock();

// `time` plus whole seconds.
base::DateTime add_seconds(const base::DateTime& time, std::int64_t seconds) noexcept;

}  // namespace quorvane::pairing
