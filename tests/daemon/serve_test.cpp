/*
 * Checks how serve() reports a startup that fails, and how an endpoint is written as text. The
 * fixture runs an io_context on a thread of its own, while the test thread spawns serve() there
 * and blocks on a future for the result. Both serve() cases rely on it ending by itself with an
 * error, since the shutdown they pass waits an hour.
 */
#include "daemon/serve.hpp"

#include "core/base/tls_policy.hpp"
#include "core/identity/tls_identity.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

#include "support/test_context.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon {
namespace {

namespace asio = boost::asio;
using local_https::LocalHttpsError;
using local_https::LocalHttpsErrorKind;

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        (void)base::install_process_tls_policy();
        // guard_ already counts as work, so run() waits instead of returning before serve() is
        // spawned.
        thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        guard_.reset();
        // Makes run() return even with handlers still pending, so the join cannot hang. The join
        // itself is needed because destroying a joinable std::thread ends the process.
        io_.stop();
        thread_.join();
    }

    // Runs serve() to its end with a shutdown that never comes.
    Result<void, LocalHttpsError> serve_once(std::uint16_t port) {
        auto config = config::AgentConfig::builtin_default();
        config.state_directory = dir_ / "state";
        config.bind_address = asio::ip::make_address("127.0.0.1");
        config.port = port;
        system_facts::SystemFacts facts;
        facts.device_id = base::Uuid::new_v4();
        facts.hostname = "test-host";
        const auto state = test_support::daemon_context(config, facts);
        ShutdownFuture never = []() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
            // A cancelled wait is reported here; plain use_awaitable would throw it out of the
            // coroutine.
            boost::system::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        };
        ServeContext context;
        context.io = io_.get_executor();
        context.blocking_pool = &pool_;
        context.sample_period = std::chrono::hours(1);
        auto done = asio::co_spawn(io_, serve(*state, never, context), asio::use_future);
        // Blocks until the coroutine ends, which keeps state, never and context alive for it. On
        // the io_ thread this would wait for itself forever.
        return done.get();
    }

    test_support::TempDir dir_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    asio::thread_pool pool_{2};
    std::thread thread_;
};

TEST_F(ServeTest, APortInUseEndsWithTheServeError) {
    asio::io_context other;
    // Port 0 lets the kernel pick a free port. The constructor binds and listens at once, so the
    // other context never has to run.
    asio::ip::tcp::acceptor taken(other, {asio::ip::make_address("127.0.0.1"), 0});
    const auto served = serve_once(taken.local_endpoint().port());
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message(),
              "HTTPS server failed: Address already in use (os error 98)");
    // The TLS identity was made before the listener was tried.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "state" / identity::kTlsCertificateFileName));
}

TEST_F(ServeTest, AMissingPrivateKeyIsASecurityError) {
    std::filesystem::create_directories(dir_ / "state");
    std::filesystem::permissions(dir_ / "state", std::filesystem::perms::owner_all);
    auto generated = identity::generate_tls("test-host");
    ASSERT_TRUE(generated);
    test_support::write_file(dir_ / "state" / identity::kTlsCertificateFileName,
                             generated->certificate_pem);
    // The identity fails before the listener is tried, so port 1 plays no part in the result.
    const auto served = serve_once(1);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().kind(), LocalHttpsErrorKind::Security);
    EXPECT_TRUE(served.error().message().starts_with("security initialization failed: "));
}

TEST(EndpointText, FollowsTheAddressFamily) {
    EXPECT_EQ(endpoint_text({asio::ip::make_address("127.0.0.1"), 53419}), "127.0.0.1:53419");
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    EXPECT_EQ(endpoint_text({asio::ip::make_address("::"), 53419}), "[::]:53419");
}

}  // namespace
}  // namespace quorvane::daemon
