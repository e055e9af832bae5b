#pragma once

#include "core/pairing/pairing_clock.hpp"

#include <functional>

namespace quorvane::pairing::test {

// A clock whose pause only moves its monotonic time on and then runs a hook, so that the tests
// of the waits decide what appears between two polls without sleeping.
class FakePairingClock final : public PairingClock {
public:
    base::DateTime utc = base::DateTime::from_unix(1'800'000'000, 0);
    mutable std::chrono::steady_clock::time_point steady{};
    mutable int pauses = 0;
    std::function<void(int)> on_pause;  // called with the number of the pause, from 1

    base::DateTime utc_now() const override { return utc; }
    std::chrono::steady_clock::time_point steady_now() const override { return steady; }
    boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) const override {
        steady += duration;
        ++pauses;
        if (on_pause) on_pause(pauses);
        co_return;
    }
};

}  // namespace quorvane::pairing::test
