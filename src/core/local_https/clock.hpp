#pragma once

#include "core/base/rfc3339.hpp"

#include <chrono>
#include <memory>

namespace quorvane::local_https {

// The two clocks of request handling: the UTC wall clock for the sent-at window and the
// inventory's time, the monotonic clock for the replay period and uptime. Tests hand in their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual base::DateTime utc_now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The system's clocks.
std::shared_ptr<const Clock> system_clock();

}  // namespace quorvane::local_https
