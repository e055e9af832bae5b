#pragma once

#include "core/pairing/pairing_clock.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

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

// Runs a coroutine to its end on a fresh io_context.
template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return future.get();
}

}  // namespace quorvane::pairing::test
