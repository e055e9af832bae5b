#include "core/local_https/https_server.hpp"

#include "core/base/blocking.hpp"
#include "core/base/tls_policy.hpp"
#include "core/identity/tls_identity.hpp"
#include "core/local_https/tls_context.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "https_test_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;
using test_support::ClientRequest;

// A handler that holds its request until the test lets it go, to have one in flight.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    void reset() {
        std::lock_guard lock(mutex);
        entered = released = false;
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};
Gate g_gate;

asio::awaitable<HttpResponse> echo_length(RouteRequest request) {
    co_return HttpResponse{
        200, {{"content-type", "text/plain"}}, std::to_string(request.body.size())};
}

asio::awaitable<HttpResponse> held(RouteRequest request) {
    co_await base::on_pool(*request.blocking_pool, [] {
        std::unique_lock lock(g_gate.mutex);
        g_gate.entered = true;
        g_gate.changed.notify_all();
        g_gate.changed.wait(lock, [] { return g_gate.released; });
        return 0;
    });
    co_return HttpResponse{200, {}, "finished"};
}

constexpr Route kRoutes[] = {
    {Method::Post, "/v1/echo", &echo_length},
    {Method::Get, "/v1/held", &held},
};

AgentState test_state() {
    auto config = config::AgentConfig::builtin_default();
    config.state_directory = "/nonexistent/quorvane-test-state";
    system_facts::SystemFacts facts;
    facts.device_id = base::Uuid::new_v4();
    return AgentState::create(config, facts);
}

std::shared_ptr<asio::ssl::context> test_tls() {
    (void)base::install_process_tls_policy();  // a second install in the process is refused
    auto generated = identity::generate_tls("localhost");
    EXPECT_TRUE(generated);
    auto context =
        build_server_tls_context_from_pem(generated->certificate_pem, generated->private_key_pem);
    EXPECT_TRUE(context) << (context ? "" : context.error().message());
    return *context;
}

bool wait_until_refused(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (test_support::try_loopback_connect(port) == ECONNREFUSED) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A server on 127.0.0.1:0 served by two I/O threads, with a blocking pool of its own.
class ServerFixture : public ::testing::Test {
protected:
    void start(ServerLimits limits = {}) {
        handle_ = std::make_shared<ServerHandle>();
        auto router = std::make_shared<const Router>(test_state(), pool_, kRoutes);
        auto server =
            HttpsServer::bind(io_.get_executor(), {asio::ip::make_address("127.0.0.1"), 0},
                              test_tls(), router, handle_, limits);
        ASSERT_TRUE(server);
        server_ = *server;
        port_ = server_->local_endpoint().port();
        asio::co_spawn(io_, server_->run(), [this](std::exception_ptr) { stopped_.set_value(); });
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    void TearDown() override {
        if (handle_) handle_->request_graceful_shutdown(std::chrono::seconds(5));
        g_gate.release();
        if (server_) wait_stopped();
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        g_gate.reset();
    }

    bool wait_stopped() {
        if (stopped_seen_) return true;
        stopped_seen_ =
            stopped_future_.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        return stopped_seen_;
    }

    void stop_with_request_in_flight(bool http2);

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    asio::thread_pool pool_{2};
    std::vector<std::thread> threads_;
    std::shared_ptr<ServerHandle> handle_;
    std::shared_ptr<HttpsServer> server_;
    std::promise<void> stopped_;
    std::future<void> stopped_future_ = stopped_.get_future();
    bool stopped_seen_ = false;
    std::uint16_t port_ = 0;
};

TEST_F(ServerFixture, NegotiatesBothProtocolsAndAnswersAlike) {
    start();
    const std::vector<ClientRequest> requests = {
        {"POST", "/v1/echo", std::string(65536, 'x'), {}},  // the whole limit fits
        {"GET", "/v1/unknown", "", {}},
        {"GET", "/v1/echo", "", {}},
        {"POST", "/v1/echo", std::string(65537, 'x'), {}},
    };
    const int want_status[] = {200, 404, 405, 413};

    const auto h1 = test_support::http1_exchange(port_, {requests[0], requests[1], requests[2]});
    const auto h1_large = test_support::http1_exchange(port_, {requests[3]});
    const auto h2 = test_support::http2_exchange(port_, requests);
    const auto h2_prior = test_support::http2_exchange(port_, {requests[1]}, true);
    const auto h1_no_alpn = test_support::http1_exchange(port_, {requests[1]}, "");

    ASSERT_EQ(h1.error, "");
    ASSERT_EQ(h1_large.error, "");
    ASSERT_EQ(h2.error, "");
    ASSERT_EQ(h2_prior.error, "");
    ASSERT_EQ(h1_no_alpn.error, "");
    EXPECT_EQ(h1.alpn, "http/1.1");
    EXPECT_EQ(h2.alpn, "h2");
    EXPECT_EQ(h2_prior.alpn, "");
    EXPECT_EQ(h2_prior.responses.at(0).status, 404);
    EXPECT_EQ(h1_no_alpn.responses.at(0).status, 404);

    std::vector<test_support::ClientResponse> h1_all = h1.responses;
    h1_all.push_back(h1_large.responses.at(0));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(h1_all.at(i).status, want_status[i]);
        EXPECT_EQ(h2.responses.at(i).status, want_status[i]);
    }
    EXPECT_EQ(h1_all[0].body, "65536");
    EXPECT_EQ(h2.responses[0].body, "65536");
    EXPECT_EQ(h1_all[2].header("allow"), "POST");
    EXPECT_EQ(h2.responses[2].header("allow"), "POST");
    EXPECT_EQ(h1_all[3].header("connection"), "close");
}

// The server answers an announced length over the limit without reading the body and closes;
// a client still sending it sees its write fail, and must still be able to read the answer.
TEST_F(ServerFixture, ABodyFarOverTheLimitIsAnsweredThoughTheClientsWriteFails) {
    start();
    const auto answer =
        test_support::http1_exchange(port_, {{"POST", "/v1/echo", std::string(8 << 20, 'x'), {}}});
    ASSERT_EQ(answer.error, "");
    ASSERT_EQ(answer.responses.size(), 1u);
    EXPECT_EQ(answer.responses[0].status, 413);
    EXPECT_EQ(answer.responses[0].header("connection"), "close");
}

// Headers over the limit: HTTP/1.1 answers 400 and closes; HTTP/2 resets that stream alone and
// answers the next one on the same connection.
TEST_F(ServerFixture, HeadersOverTheLimitAreRefused) {
    start();
    const ClientRequest oversized{"GET", "/v1/unknown", "", {{"x-filler", std::string(9000, 'x')}}};
    const ClientRequest plain{"GET", "/v1/unknown", "", {}};

    const auto h1 = test_support::http1_exchange(port_, {oversized});
    ASSERT_EQ(h1.error, "");
    EXPECT_EQ(h1.responses.at(0).status, 400);

    const auto h2 = test_support::http2_exchange(port_, {oversized, plain});
    ASSERT_EQ(h2.error, "");
    EXPECT_EQ(h2.responses.at(0).status, 0);  // reset, never answered
    EXPECT_EQ(h2.responses.at(1).status, 404);
}

TEST_F(ServerFixture, DropsAClientThatNeverFinishesTheHandshake) {
    ServerLimits limits;
    limits.handshake_timeout = std::chrono::milliseconds(100);
    start(limits);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const auto before = std::chrono::steady_clock::now();
    char byte = 0;
    const auto n = ::recv(fd, &byte, 1, 0);  // the server's close ends the wait
    const auto waited = std::chrono::steady_clock::now() - before;
    ::close(fd);
    EXPECT_LE(n, 0);
    EXPECT_LT(waited, std::chrono::seconds(9));  // the server closed it, not our read bound
}

// A request still in its handler when the stop comes is answered; then the server ends.
void ServerFixture::stop_with_request_in_flight(bool http2) {
    start();
    auto exchange = std::async(std::launch::async, [&] {
        const ClientRequest request{"GET", "/v1/held", "", {}};
        return http2 ? test_support::http2_exchange(port_, {request})
                     : test_support::http1_exchange(port_, {request});
    });
    g_gate.wait_entered();
    handle_->request_graceful_shutdown(std::chrono::seconds(5));
    // Once the port refuses, the stop has reached the connection before the answer can.
    ASSERT_TRUE(wait_until_refused(port_));
    g_gate.release();
    const auto result = exchange.get();
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.responses.size(), 1u);
    EXPECT_EQ(result.responses[0].status, 200);
    EXPECT_EQ(result.responses[0].body, "finished");
    if (http2) {
        EXPECT_TRUE(result.goaway);
    } else {
        EXPECT_EQ(result.responses[0].header("connection"), "close");
    }
    EXPECT_TRUE(wait_stopped());
    // Nothing listens any more.
    EXPECT_NE(test_support::http1_exchange(port_, {{"GET", "/v1/unknown", "", {}}}).error, "");
}

TEST_F(ServerFixture, GracefulStopFinishesAnHttp1RequestInFlight) {
    stop_with_request_in_flight(false);
}

TEST_F(ServerFixture, GracefulStopFinishesAnHttp2RequestInFlight) {
    stop_with_request_in_flight(true);
}

TEST_F(ServerFixture, CurlSpeaksBothProtocols) {
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    start();
    for (const char* flag : {"--http1.1", "--http2"}) {
        SCOPED_TRACE(flag);
        const std::string command = std::string("/usr/bin/curl -sk --max-time 10 ") + flag +
                                    " -o /dev/null -w '%{http_version} %{http_code}' "
                                    "https://127.0.0.1:" +
                                    std::to_string(port_) + "/v1/nothing";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[64] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
        ::pclose(pipe);
        const std::string out(buffer, n);
        EXPECT_EQ(out, std::string(flag) == "--http2" ? "2 404" : "1.1 404");
    }
}

}  // namespace
}  // namespace quorvane::local_https
