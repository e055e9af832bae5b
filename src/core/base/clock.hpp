#pragma once

#include "core/base/rfc3339.hpp"

#include <chrono>
#include <memory>

namespace quorvane::base {

// The two clocks of the agent: the UTC wall clock (a request's sent-at window, the inventory's
// time, pairing expiry) and the monotonic clock (the replay period, uptime, the deadlines of
// waits). Tests hand in their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime utc_now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The system's clocks.
std::shared_ptr<const Clock> system_clock();

}  // namespace quorvane::base
