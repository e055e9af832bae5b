#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvane::base {

// Runs a blocking call on the pool; the caller's coroutine resumes on its own executor. An
// exception of the call reaches the caller as that exception.
//
// A caller cancelled while its call still waits in the pool's queue (a handler whose client has
// left) does not get it run: when the call reaches a thread it is dropped, and the caller gets
// `operation_aborted`. A call already running runs to its end. Until it completes, the queued
// call holds work on the caller's executor and owns the caller's suspended coroutine.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_pool(boost::asio::thread_pool& pool, F f) {
    namespace asio = boost::asio;
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    using Outcome = std::optional<Value>;  // empty: dropped

    auto initiation = [&pool](auto handler, F call) {
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
            slot.assign([dropped](asio::cancellation_type) { dropped->store(true); });
        }
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [dropped, call = std::move(call), handler = std::move(handler),
                          work = std::move(work)]() mutable {
            std::exception_ptr failure;
            Outcome outcome;
            if (!dropped->load()) {
                try {
                    if constexpr (std::is_void_v<R>) {
                        call();
                        outcome.emplace();
                    } else {
                        outcome.emplace(call());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            auto executor = work.get_executor();
            asio::post(executor, [failure, outcome = std::move(outcome),
                                  handler = std::move(handler), work = std::move(work)]() mutable {
                // The slot belongs to the caller's executor: it is cleared there, before the
                // caller goes on.
                asio::get_associated_cancellation_slot(handler).clear();
                std::move(handler)(failure, std::move(outcome));
            });
        });
    };
    auto pending =
        asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Outcome)>(
            std::move(initiation), asio::use_awaitable, std::move(f));
    Outcome outcome = co_await std::move(pending);
    if (!outcome) throw boost::system::system_error(asio::error::operation_aborted);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome);
}

}  // namespace quorvane::base
