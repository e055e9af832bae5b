#include "core/base/clock.hpp"

namespace quorvane::base {
namespace {

class SystemClock final : public Clock {
public:
    DateTime utc_now() const override { return DateTime::now(); }
    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::now();
    }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

}  // namespace quorvane::base
