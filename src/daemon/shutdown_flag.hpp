#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace quorvane::daemon {

namespace detail {
struct FlagState;
}

// The boolean watch channel that stops the transports of mode `auto`: one sender held by the
// daemon body, receivers moved into the tasks. It starts false and is set once; dropping the
// sender closes it, which every receiver also takes as the signal to stop.
class ShutdownFlag {
public:
    class Receiver {
    public:
        // Completes when the flag is or becomes true, or the sender is gone. Any thread.
        boost::asio::awaitable<void> wait_for_stop() const;
        bool stop_requested() const;

    private:
        friend class ShutdownFlag;
        explicit Receiver(std::shared_ptr<detail::FlagState> state) : state_(std::move(state)) {}
        std::shared_ptr<detail::FlagState> state_;
    };

    ShutdownFlag();
    ~ShutdownFlag();
    ShutdownFlag(const ShutdownFlag&) = delete;
    ShutdownFlag& operator=(const ShutdownFlag&) = delete;

    Receiver subscribe() const;
    // True once; wakes every waiting receiver.
    void set();
    // Drops the sender: the channel closes.
    void close();

private:
    std::shared_ptr<detail::FlagState> state_;
};

}  // namespace quorvane::daemon
