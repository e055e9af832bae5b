#pragma once

#include <chrono>
#include <thread>

namespace quorvane::test_support {

// How long eventually() waits between two looks: short against every bound the tests give.
inline constexpr std::chrono::milliseconds kPollStep{10};

// Asks `holds` until it returns true or `bound` has passed, a poll step apart; whether it held.
// It is asked at least once, so a bound of zero is one look.
template <class Predicate>
[[nodiscard]] bool eventually(Predicate&& holds, std::chrono::steady_clock::duration bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

}  // namespace quorvane::test_support
