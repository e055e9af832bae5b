#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace quorvane::base {

// Runs a blocking call on the pool; the caller's coroutine resumes on its own executor. An
// exception of the call reaches the caller as that exception.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F>> on_pool(boost::asio::thread_pool& pool, F f) {
    // The job is a named object, not a temporary of the co_await expression: GCC 12 destroys
    // such temporaries twice.
    auto job = [f = std::move(f)]() mutable -> boost::asio::awaitable<std::invoke_result_t<F>> {
        co_return f();
    };
    co_return co_await boost::asio::co_spawn(pool, std::move(job), boost::asio::use_awaitable);
}

}  // namespace quorvane::base
