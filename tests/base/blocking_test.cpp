#include "core/base/blocking.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/eventually.hpp"

namespace quorvane::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A pool of one thread and a caller's context of its own; `gate` holds whatever runs on the pool
// until it is opened.
struct PoolCall {
    asio::thread_pool pool{1};
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread io_thread{[this] { io.run(); }};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> call_started{false};
    std::atomic<bool> call_ran{false};

    ~PoolCall() {
        guard.reset();
        io_thread.join();
        pool.join();
    }
};

TEST(OnPool, ACallGivesItsValueOrItsException) {
    PoolCall p;
    p.gate.set_value();
    auto value =
        asio::co_spawn(p.io, on_pool(p.pool, [] { return std::string("done"); }), asio::use_future);
    EXPECT_EQ(value.get(), "done");
    auto thrown = asio::co_spawn(
        p.io, on_pool(p.pool, []() -> int { throw std::runtime_error("job failed"); }),
        asio::use_future);
    EXPECT_THROW(thrown.get(), std::runtime_error);
    auto nothing = asio::co_spawn(p.io, on_pool(p.pool, [] {}), asio::use_future);
    EXPECT_NO_THROW(nothing.get());
}

TEST(OnPool, ACallerCancelledBeforeItsCallStartsNeverHasItRun) {
    const struct {
        const char* name;
        bool cancel_while_queued;  // else while the call runs
    } cases[] = {{"cancelled while queued", true}, {"cancelled while running", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PoolCall p;
        if (c.cancel_while_queued) {
            asio::post(p.pool, [opened = p.opened] { opened.wait(); });  // the thread is taken
        }
        asio::cancellation_signal cancel;
        std::promise<int> result;
        auto outcome = result.get_future();
        auto call = [&p] {
            p.call_started = true;
            p.opened.wait();
            p.call_ran = true;
            return 7;
        };
        asio::co_spawn(p.io, on_pool(p.pool, call),
                       asio::bind_cancellation_slot(
                           cancel.slot(), [&result](std::exception_ptr failure, int value) {
                               if (failure) {
                                   result.set_exception(failure);
                               } else {
                                   result.set_value(value);
                               }
                           }));
        if (!c.cancel_while_queued) {
            ASSERT_TRUE(test_support::eventually([&p] { return p.call_started.load(); }, 20s));
        }
        std::promise<void> emitted;
        asio::post(p.io, [&] {
            cancel.emit(asio::cancellation_type::terminal);
            emitted.set_value();
        });
        emitted.get_future().wait();
        p.gate.set_value();

        if (c.cancel_while_queued) {
            try {
                outcome.get();
                ADD_FAILURE() << "the dropped call gave a value";
            } catch (const boost::system::system_error& e) {
                EXPECT_EQ(e.code(), asio::error::operation_aborted);
            }
            EXPECT_FALSE(p.call_started);
        } else {
            EXPECT_EQ(outcome.get(), 7);
            EXPECT_TRUE(p.call_ran);
        }
    }
}

}  // namespace
}  // namespace quorvane::base
