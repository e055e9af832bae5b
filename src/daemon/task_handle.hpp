#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace quorvane::daemon {

// How a task ended: its result, or the text of the fault that ended it abnormally.
template <class T>
using TaskOutcome = std::variant<T, std::string>;

// A task spawned on the runtime whose outcome can be read later. Dropping the handle detaches
// the task: it keeps running until the process ends.
template <class T>
class TaskHandle {
public:
    // Spawns `task` on `executor`; `on_end` sees the outcome as soon as the task ends, on the
    // task's thread, before any join.
    static TaskHandle spawn(boost::asio::any_io_executor executor,
                            boost::asio::any_io_executor joiner, boost::asio::awaitable<T> task,
                            std::function<void(const TaskOutcome<T>&)> on_end = {}) {
        auto state = std::make_shared<State>(joiner);
        boost::asio::co_spawn(
            executor, std::move(task),
            [state, on_end = std::move(on_end)](std::exception_ptr failure, T value) {
                TaskOutcome<T> outcome = std::move(value);
                if (failure) outcome = describe_failure(failure);
                if (on_end) on_end(outcome);
                {
                    std::lock_guard lock(state->mutex);
                    state->outcome = std::move(outcome);
                }
                state->done.try_send(boost::system::error_code{});
            });
        return TaskHandle(std::move(state));
    }

    // Waits for the task's end; call once.
    boost::asio::awaitable<TaskOutcome<T>> join() {
        boost::system::error_code ignored;
        co_await state_->done.async_receive(
            boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
        std::lock_guard lock(state_->mutex);
        co_return std::move(*state_->outcome);
    }

private:
    struct State {
        explicit State(const boost::asio::any_io_executor& joiner) : done(joiner, 1) {}
        std::mutex mutex;
        std::optional<TaskOutcome<T>> outcome;
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
    };

    static std::string describe_failure(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "task ended by an unknown fault";
        }
    }

    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace quorvane::daemon
