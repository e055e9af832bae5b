#include "core/local_https/https_server.hpp"

#include "core/api/router.hpp"
#include "core/base/blocking.hpp"
#include "core/base/tls_policy.hpp"
#include "core/identity/tls_identity.hpp"
#include "core/local_https/tls_context.hpp"
#include "core/root_helper/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "support/eventually.hpp"
#include "support/fake_helper_peer.hpp"
#include "support/https_test_client.hpp"
#include "support/test_context.hpp"
#include "support/test_support.hpp"

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;
using test_support::ClientRequest;
// The server is tested with the API's router in front of handlers of this file.
using api::DaemonContext;
using api::Method;
using api::Route;
using api::Router;
using api::RouteRequest;

// A handler that holds its request until the test lets it go, to have one in flight.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;

    void reset() {
        std::lock_guard lock(mutex);
        entered = 0;
        released = false;
    }
    void wait_entered(int count = 1) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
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
        ++g_gate.entered;
        g_gate.changed.notify_all();
        g_gate.changed.wait(lock, [] { return g_gate.released; });
        return 0;
    });
    co_return HttpResponse{200, {}, "finished"};
}

// The blocking jobs of /v1/recorded: handed to the pool, and run.
std::atomic<int> g_recorded_queued{0};
std::atomic<int> g_recorded_runs{0};

asio::awaitable<HttpResponse> recorded(RouteRequest request) {
    ++g_recorded_queued;
    co_await base::on_pool(*request.blocking_pool, [] { ++g_recorded_runs; });
    co_return HttpResponse{200, {}, "recorded"};
}

// The stand-in helper of the test under way, which never answers.
std::filesystem::path g_helper_path;

asio::awaitable<HttpResponse> via_helper(RouteRequest) {
    root_helper::RootHelperRequest request = root_helper::request::ProcessesList{};
    auto answer = co_await root_helper::send_request(g_helper_path, std::move(request));
    co_return HttpResponse{static_cast<std::uint16_t>(answer ? 200 : 503), {}, "answered"};
}

// A listing-sized answer for a slow reader: 1 MiB, some 16 s at 64 KB/s.
constexpr std::size_t kMebibyteAnswer = std::size_t{1} << 20;

asio::awaitable<HttpResponse> mebibyte(RouteRequest) {
    co_return HttpResponse{
        200, {{"content-type", "text/plain"}}, std::string(kMebibyteAnswer, 'x')};
}

// Which thread the handler runs on.
asio::awaitable<HttpResponse> thread_of_handler(RouteRequest) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    co_return HttpResponse{200, {}, id.str()};
}

// An answer larger than the socket buffers of both ends hold.
constexpr std::size_t kLargeAnswer = std::size_t{4} << 20;

asio::awaitable<HttpResponse> large(RouteRequest) {
    co_return HttpResponse{200, {}, std::string(kLargeAnswer, 'x')};
}

constexpr Route kRoutes[] = {
    {Method::Post, "/v1/echo", &echo_length}, {Method::Get, "/v1/thread", &thread_of_handler},
    {Method::Get, "/v1/large", &large},       {Method::Get, "/v1/held", &held},
    {Method::Get, "/v1/helper", &via_helper}, {Method::Get, "/v1/mebibyte", &mebibyte},
    {Method::Get, "/v1/recorded", &recorded},
};

// One context for every server of the process, as in the daemon.
const DaemonContext& test_state() {
    static const auto context = [] {
        auto config = config::AgentConfig::builtin_default();
        config.state_directory = "/nonexistent/quorvane-test-state";
        system_facts::SystemFacts facts;
        facts.device_id = base::Uuid::new_v4();
        return test_support::daemon_context(config, facts);
    }();
    return *context;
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
    return test_support::eventually(
        [port] { return test_support::try_loopback_connect(port) == ECONNREFUSED; },
        std::chrono::seconds(10));
}

// A server on 127.0.0.1:0 served by two I/O threads, with a blocking pool of its own; its
// connections on those threads too, or on connection contexts of one thread each.
class ServerFixture : public ::testing::Test {
protected:
    void start(ServerLimits limits = {}, const char* address = "127.0.0.1",
               std::size_t connection_contexts = 0) {
        handle_ = std::make_shared<ServerHandle>();
        auto router = std::make_shared<const Router>(test_state(), pool_, kRoutes);
        std::vector<asio::any_io_executor> connection_executors;
        for (std::size_t i = 0; i < connection_contexts; ++i) {
            auto& context = connection_io_.emplace_back(std::make_unique<asio::io_context>(1));
            connection_guards_.emplace_back(context->get_executor());
            connection_executors.push_back(context->get_executor());
            threads_.emplace_back([io = context.get()] { io->run(); });
            std::ostringstream id;
            id << threads_.back().get_id();
            connection_thread_ids_.insert(id.str());
        }
        auto server =
            HttpsServer::bind(io_.get_executor(), {asio::ip::make_address(address), 0}, test_tls(),
                              router, handle_, limits, std::move(connection_executors));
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
        connection_guards_.clear();
        for (auto& context : connection_io_) context->stop();
        for (auto& t : threads_) t.join();
        g_gate.reset();
    }

    bool wait_stopped() {
        if (stopped_seen_) return true;
        stopped_seen_ =
            stopped_future_.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        return stopped_seen_;
    }

    void stop_with_request_in_flight(bool http2, std::size_t connection_contexts = 0);

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
    asio::thread_pool pool_{2};
    std::vector<std::unique_ptr<asio::io_context>> connection_io_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> connection_guards_;
    std::set<std::string> connection_thread_ids_;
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

// A bare TCP connection from `source` (a loopback address) to 127.0.0.1:`port`, nothing sent;
// -1 when it could not be made.
int bare_connect(std::uint16_t port, const char* source = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server ended the connection of `fd` (a FIN or a reset) within `bound`.
bool closed_within(int fd, std::chrono::milliseconds bound) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) <= 0) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(ServerFixture, DropsAClientThatNeverFinishesTheHandshake) {
    ServerLimits limits;
    limits.handshake_timeout = std::chrono::milliseconds(100);
    start(limits);
    const int fd = bare_connect(port_);
    ASSERT_GE(fd, 0);
    const auto before = std::chrono::steady_clock::now();
    const bool closed = closed_within(fd, std::chrono::seconds(10));
    const auto waited = std::chrono::steady_clock::now() - before;
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_LT(waited, std::chrono::seconds(9));  // the server closed it, not our wait
}

// A request still in its handler when the stop comes is answered; then the server ends.
void ServerFixture::stop_with_request_in_flight(bool http2, std::size_t connection_contexts) {
    start({}, "127.0.0.1", connection_contexts);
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

TEST_F(ServerFixture, GracefulStopFinishesARequestInFlightOnAConnectionThread) {
    stop_with_request_in_flight(true, 2);
}

// Connections go to the connection contexts in turn, and their handlers run on those threads.
TEST_F(ServerFixture, ConnectionsTakeTheConnectionThreadsInTurn) {
    start({}, "127.0.0.1", 2);
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const auto answer =
            i % 2 == 0 ? test_support::http2_exchange(port_, {{"GET", "/v1/thread", "", {}}})
                       : test_support::http1_exchange(port_, {{"GET", "/v1/thread", "", {}}});
        ASSERT_EQ(answer.error, "");
        ASSERT_EQ(answer.responses.at(0).status, 200);
        seen.insert(answer.responses.at(0).body);
    }
    EXPECT_EQ(seen, connection_thread_ids_);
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

// Every bound after the handshake, set low.
ServerLimits short_bounds() {
    ServerLimits limits;
    limits.sniff_timeout = std::chrono::milliseconds(300);
    limits.request_head_timeout = std::chrono::milliseconds(300);
    limits.idle_timeout = std::chrono::milliseconds(300);
    limits.body_progress_timeout = std::chrono::milliseconds(300);
    limits.preface_timeout = std::chrono::milliseconds(300);
    return limits;
}

constexpr std::uint8_t kDataFrame = 0x0;
constexpr std::uint8_t kHeadersFrame = 0x1;
constexpr std::uint8_t kRstStreamFrame = 0x3;
constexpr std::uint8_t kSettingsFrame = 0x4;
constexpr std::uint8_t kPingFrame = 0x6;
constexpr std::uint8_t kGoawayFrame = 0x7;
constexpr std::uint8_t kWindowUpdateFrame = 0x8;
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kAck = 0x1;

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The frames that tell how the server ended streams and the connection, in order: "HEADERS 1",
// "DATA 1 END" (only the DATA frame that ends a stream), "RST_STREAM 1 8", "GOAWAY 1 0".
std::vector<std::string> stream_ends(const std::string& received) {
    std::vector<std::string> seen;
    for (const auto& frame : test_support::http2_frames(received)) {
        const std::string stream = std::to_string(frame.stream);
        if (frame.type == kRstStreamFrame) {
            seen.push_back("RST_STREAM " + stream + " " + std::to_string(be32(frame.payload, 0)));
        } else if (frame.type == kGoawayFrame) {
            seen.push_back("GOAWAY " + std::to_string(be32(frame.payload, 0)) + " " +
                           std::to_string(be32(frame.payload, 4)));
        } else if (frame.type == kHeadersFrame) {
            seen.push_back("HEADERS " + stream);
        } else if (frame.type == kDataFrame && (frame.flags & kEndStream) != 0) {
            seen.push_back("DATA " + stream + " END");
        }
    }
    return seen;
}

// The streams the server sent a response's HEADERS on.
std::vector<std::uint32_t> answered_streams(const std::string& received) {
    std::vector<std::uint32_t> streams;
    for (const auto& frame : test_support::http2_frames(received)) {
        if (frame.type == kHeadersFrame) streams.push_back(frame.stream);
    }
    return streams;
}

// A client that finishes the handshake and then stalls is closed by its bound, unanswered.
TEST_F(ServerFixture, ClosesAConnectionThatStallsAfterTheHandshake) {
    start(short_bounds());
    const struct {
        const char* name;
        std::string alpn;
        std::string sent;
    } cases[] = {
        {"HTTP/1.1, nothing sent", "http/1.1", ""},
        {"HTTP/1.1, half a header", "http/1.1", "GET /v1/unknown HTTP/1.1\r\nhost: x\r\n"},
        {"HTTP/1.1, a body that stops after a byte", "http/1.1",
         "POST /v1/echo HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\nx"},
        {"no ALPN, nothing sent", "", ""},
        {"no ALPN, half the preface", "", "PRI * HTTP/2.0\r\n"},
        {"HTTP/2, no preface", "h2", ""},
        {"HTTP/2, the preface without SETTINGS", "h2", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, c.alpn);
        ASSERT_EQ(client.error(), "");
        if (!c.sent.empty()) {
            ASSERT_TRUE(client.write(c.sent));
        }
        const auto before = std::chrono::steady_clock::now();
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received) << "still open";
        const auto waited = std::chrono::steady_clock::now() - before;
        EXPECT_GE(waited, std::chrono::milliseconds(250));
        EXPECT_LT(waited, std::chrono::seconds(5));
        EXPECT_EQ(received->find("HTTP/1.1"), std::string::npos) << *received;
        EXPECT_TRUE(answered_streams(*received).empty());
    }
}

// After an answer an HTTP/1.1 connection waits for the next request within the idle bound; an
// HTTP/2 connection without a stream gets GOAWAY (NO_ERROR, the last stream); a stream whose
// body stalls is reset with CANCEL while its connection goes on.
TEST_F(ServerFixture, ClosesIdleConnectionsAndResetsStalledStreams) {
    start(short_bounds());
    {
        SCOPED_TRACE("HTTP/1.1 keep-alive");
        test_support::RawTlsClient client(port_, "http/1.1");
        ASSERT_TRUE(client.write("GET /v1/unknown HTTP/1.1\r\nhost: x\r\n\r\n"));
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received);
        EXPECT_TRUE(received->starts_with("HTTP/1.1 404")) << *received;
    }
    const struct {
        const char* name;
        std::string sent;
        std::uint32_t last_stream;
        bool reset;
    } cases[] = {
        {"HTTP/2 without a stream", test_support::http2_preface(), 0, false},
        {"HTTP/2 with a stalled body",
         test_support::http2_preface() +
             test_support::http2_headers(1, "POST", "/v1/echo", {{"content-length", "10"}}, false) +
             test_support::http2_frame(0x0, 0, 1, "x"),
         1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, "h2");
        ASSERT_TRUE(client.write(c.sent));
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received);
        std::vector<std::string> want;
        if (c.reset) want.push_back("RST_STREAM 1 8");                     // CANCEL
        want.push_back("GOAWAY " + std::to_string(c.last_stream) + " 0");  // NO_ERROR
        EXPECT_EQ(stream_ends(*received), want);
    }
}

// Every accepted socket counts, in the handshake or after it; a freed place takes a new one.
TEST_F(ServerFixture, AConnectionBeyondTheCapIsClosedAtOnce) {
    ServerLimits limits;
    limits.max_connections = 2;
    start(limits);
    test_support::RawTlsClient first(port_, "http/1.1");
    test_support::RawTlsClient second(port_, "http/1.1");
    ASSERT_EQ(first.error(), "");
    ASSERT_EQ(second.error(), "");
    EXPECT_NE(test_support::RawTlsClient(port_, "http/1.1").error(), "");

    first.abort();
    ASSERT_TRUE(second.write("GET /v1/unknown HTTP/1.1\r\nconnection: close\r\n\r\n"));
    const auto answered = second.read_until_closed();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->starts_with("HTTP/1.1 404")) << *answered;
    // The places are given back once the server has seen the connections end.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            return test_support::http1_exchange(port_, {{"GET", "/v1/unknown", "", {}}}).error ==
                   "";
        },
        std::chrono::seconds(10)));
}

// The IPV6_V6ONLY option of this process's listener on `port`; -1 when there is none.
int listener_v6_only(std::uint16_t port) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in6 address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t flag_length = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sin6_family != AF_INET6 || ntohs(address.sin6_port) != port ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) != 0 ||
            listening == 0) {
            continue;
        }
        int v6_only = -1;
        socklen_t v6_length = sizeof v6_only;
        ::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, &v6_length);
        return v6_only;
    }
    return -1;
}

TEST_F(ServerFixture, TheIpv6WildcardAlsoServesIpv4Clients) {
    start({}, "::");
    EXPECT_EQ(listener_v6_only(port_), 0);
    const auto answer = test_support::http1_exchange(port_, {{"GET", "/v1/unknown", "", {}}});
    ASSERT_EQ(answer.error, "");
    EXPECT_EQ(answer.responses.at(0).status, 404);
}

TEST(HttpsServerBind, ASpecificIpv6AddressStaysIpv6Only) {
    asio::io_context io;
    asio::thread_pool pool(1);
    auto router = std::make_shared<const Router>(test_state(), pool, kRoutes);
    auto server = HttpsServer::bind(io.get_executor(), {asio::ip::make_address("::1"), 0},
                                    test_tls(), router, std::make_shared<ServerHandle>());
    if (!server) GTEST_SKIP() << "no IPv6 loopback here: " << server.error().message();
    EXPECT_EQ(listener_v6_only((*server)->local_endpoint().port()), 1);
    EXPECT_EQ(test_support::try_loopback_connect((*server)->local_endpoint().port()), ECONNREFUSED);
}

// A client that leaves while its handler waits for the root helper drops the handler: the
// helper's connection is closed, and nothing is written to the client afterwards.
// A job still queued when its client leaves is dropped when the pool reaches it; the pool goes
// on with the next one.
TEST_F(ServerFixture, AQueuedJobOfAClientThatHasLeftIsNeverRun) {
    start(short_bounds());
    g_recorded_queued = 0;
    g_recorded_runs = 0;
    std::vector<test_support::RawTlsClient> holders;
    for (int i = 0; i < 2; ++i) {  // both pool threads are taken
        auto& holder = holders.emplace_back(port_, "http/1.1");
        ASSERT_EQ(holder.error(), "");
        ASSERT_TRUE(holder.write("GET /v1/held HTTP/1.1\r\nhost: x\r\n\r\n"));
    }
    g_gate.wait_entered(2);
    {
        test_support::RawTlsClient leaving(port_, "h2");
        ASSERT_EQ(leaving.error(), "");
        ASSERT_TRUE(leaving.write(test_support::http2_preface() +
                                  test_support::http2_headers(1, "GET", "/v1/recorded", {}, true)));
        ASSERT_TRUE(test_support::eventually([] { return g_recorded_queued >= 1; },
                                             std::chrono::seconds(20)));
        leaving.abort();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the server sees the departure
    g_gate.release();

    // Queued behind the dropped job, this one runs only once the pool has passed that.
    const auto answer = test_support::http1_exchange(port_, {{"GET", "/v1/recorded", "", {}}});
    ASSERT_EQ(answer.error, "");
    ASSERT_EQ(answer.responses.at(0).status, 200);
    EXPECT_EQ(g_recorded_queued, 2);
    EXPECT_EQ(g_recorded_runs, 1);
}

TEST_F(ServerFixture, AHandlerIsDroppedWhenItsClientLeaves) {
    start(short_bounds());
    const std::string cancel =
        test_support::http2_frame(kRstStreamFrame, 0, 1, std::string("\0\0\0\x08", 4));
    enum class Leave { Close, ResetStream };
    const struct {
        const char* name;
        std::string alpn;
        Leave leave;
    } cases[] = {
        {"HTTP/1.1, the socket shut down", "http/1.1", Leave::Close},
        {"HTTP/2, the connection shut down", "h2", Leave::Close},
        {"HTTP/2, the stream reset", "h2", Leave::ResetStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto helper = test_support::FakeHelperPeer::holding();
        g_helper_path = helper->path();
        test_support::RawTlsClient client(port_, c.alpn);
        ASSERT_EQ(client.error(), "");
        if (c.alpn == "h2") {
            ASSERT_TRUE(
                client.write(test_support::http2_preface() +
                             test_support::http2_headers(1, "GET", "/v1/helper", {}, true)));
        } else {
            ASSERT_TRUE(client.write("GET /v1/helper HTTP/1.1\r\nhost: x\r\n\r\n"));
        }
        ASSERT_TRUE(helper->wait_requests(1));
        if (c.leave == Leave::Close) {
            client.abort();
        } else {
            // The stream is reset, and the connection answers another one.
            ASSERT_TRUE(client.write(
                cancel + test_support::http2_headers(3, "GET", "/v1/unknown", {}, true)));
        }
        EXPECT_TRUE(helper->wait_closed_by_daemon(1));
        if (c.leave == Leave::ResetStream) {
            const auto received = client.read_until_closed();  // ends with the idle bound
            ASSERT_TRUE(received);
            EXPECT_EQ(answered_streams(*received), std::vector<std::uint32_t>{3});
        }
    }
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string be32_bytes(std::uint32_t value) {
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    return bytes;
}

constexpr std::uint16_t kSettingsMaxConcurrentStreams = 0x3;
constexpr std::uint16_t kSettingsInitialWindowSize = 0x4;
constexpr std::uint16_t kSettingsMaxHeaderListSize = 0x6;

// The client's windows, of every stream and of the connection, opened as far as they go.
std::string open_windows() {
    constexpr std::uint32_t kMaxWindow = 0x7fffffff;
    return test_support::http2_settings({{kSettingsInitialWindowSize, kMaxWindow}}) +
           test_support::http2_frame(kWindowUpdateFrame, 0, 0, be32_bytes(kMaxWindow - 65535));
}

// An answer that cannot go out, and one that ended before its request, each end their stream,
// after which the connection is idle and closed by that bound.
TEST_F(ServerFixture, AnAnswerThatCannotGoOutEndsItsStreamAndTheConnectionThenIdles) {
    ServerLimits limits = short_bounds();
    limits.blocked_answer_timeout = milliseconds(500);
    start(limits);
    std::string past_the_body_limit;  // its stream never ended
    for (int i = 0; i < 5; ++i)
        past_the_body_limit += test_support::http2_frame(kDataFrame, 0, 1, std::string(16384, 'x'));
    const struct {
        const char* name;
        std::string sent;
        std::vector<std::string> want;
        milliseconds at_least;
    } cases[] = {
        {"the client's stream window stays closed",
         test_support::http2_preface() +
             test_support::http2_settings({{kSettingsInitialWindowSize, 0}}) +
             test_support::http2_headers(1, "GET", "/v1/thread", {}, true),
         {"HEADERS 1", "RST_STREAM 1 8", "GOAWAY 1 0"},  // CANCEL, then NO_ERROR
         milliseconds(750)},
        {"answered 413 while the body still comes",
         test_support::http2_preface() +
             test_support::http2_headers(1, "POST", "/v1/echo", {}, false) + past_the_body_limit,
         {"HEADERS 1", "DATA 1 END", "RST_STREAM 1 0", "GOAWAY 1 0"},  // NO_ERROR after the answer
         milliseconds(250)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, "h2");
        ASSERT_EQ(client.error(), "");
        const auto before = Clock::now();
        ASSERT_TRUE(client.write(c.sent));
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received) << "still open";
        const auto waited = Clock::now() - before;
        EXPECT_EQ(stream_ends(*received), c.want);
        EXPECT_GE(waited, c.at_least);
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
}

// A client that asks for answers and reads none of them loses its connection once a write has
// made no progress for the bound; what it finally reads is far from all it asked for.
TEST_F(ServerFixture, AnswersThatAreNotReadEndTheConnectionAfterTheWriteBound) {
    ServerLimits limits = short_bounds();
    limits.write_progress_timeout = milliseconds(300);
    start(limits);
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    std::string sent = test_support::http2_preface() + open_windows();
    constexpr std::uint32_t kStreams = 4;
    for (std::uint32_t id = 1; id < 2 * kStreams; id += 2)
        sent += test_support::http2_headers(id, "GET", "/v1/large", {}, true);
    ASSERT_TRUE(client.write(sent));
    std::this_thread::sleep_for(milliseconds(1500));
    const auto received = client.read_until_closed();
    ASSERT_TRUE(received) << "still open";
    std::size_t body = 0;
    for (const auto& frame : test_support::http2_frames(*received)) {
        if (frame.type == kDataFrame) body += frame.payload.size();
    }
    EXPECT_LT(body, kStreams * kLargeAnswer);
}

// Each partial write is progress, and each window the client opens again ends the wait on it:
// an answer read slowly but steadily is never cut, however much longer than either bound the
// whole of it takes.
TEST_F(ServerFixture, ALargeAnswerReadSlowlyButSteadilyArrivesWhole) {
    ServerLimits limits = short_bounds();
    limits.write_progress_timeout = milliseconds(1500);
    limits.blocked_answer_timeout = milliseconds(500);
    start(limits);
    const struct {
        const char* name;
        bool windows_open;  // else the default windows, opened again by what was read
    } cases[] = {
        {"windows open, the socket buffers full", true},
        {"default windows, each frame read opens them again", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RawTlsClient client(port_, "h2");
        ASSERT_EQ(client.error(), "");
        ASSERT_TRUE(client.write(test_support::http2_preface() +
                                 (c.windows_open ? open_windows() : std::string()) +
                                 test_support::http2_headers(1, "GET", "/v1/large", {}, true)));
        const auto before = Clock::now();
        std::string pending;
        std::size_t body = 0;
        for (bool ended = false; !ended;) {
            const auto piece = client.read_some();  // at most one TLS record, 16 KiB
            ASSERT_FALSE(piece.empty()) << "cut after " << body << " bytes";
            pending += piece;
            std::string updates;
            for (const auto& frame : test_support::take_http2_frames(pending)) {
                if (frame.type == kRstStreamFrame) FAIL() << "reset after " << body << " bytes";
                if (frame.type != kDataFrame || frame.stream != 1) continue;
                body += frame.payload.size();
                ended = (frame.flags & kEndStream) != 0;
                const std::string increment =
                    be32_bytes(static_cast<std::uint32_t>(frame.payload.size()));
                if (!c.windows_open && !ended && !frame.payload.empty()) {
                    updates += test_support::http2_frame(kWindowUpdateFrame, 0, 0, increment) +
                               test_support::http2_frame(kWindowUpdateFrame, 0, 1, increment);
                }
            }
            if (!updates.empty()) {
                ASSERT_TRUE(client.write(updates));
            }
            std::this_thread::sleep_for(milliseconds(8));  // about 2 MB/s
        }
        EXPECT_EQ(body, kLargeAnswer);
        EXPECT_GT(Clock::now() - before, limits.write_progress_timeout);
    }
}

// Every header field costs its name and value and 32 bytes more, and a request has at most 100
// of them: 8,000 references to one tiny dynamic-table entry, a few bytes on the wire, are refused
// like a request over the header limit, stream after stream, and the connection goes on.
TEST_F(ServerFixture, TinyIndexedHeaderFieldsAreChargedAndRefusedWhileTheConnectionGoesOn) {
    start();
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    ASSERT_TRUE(client.write(test_support::http2_preface()));
    // A field with a one-byte name and no value, added to the dynamic table as entry 62, then
    // 7,999 one-byte references to it.
    const std::string fields = std::string(
                                   "\x40\x01"
                                   "a\x00",
                                   4) +
                               std::string(7999, '\xbe');
    constexpr std::size_t kRequests = 100;
    constexpr std::size_t kMaxOpen = 16;
    std::map<std::uint16_t, std::uint32_t> settings;
    std::set<std::uint32_t> open;
    std::vector<std::uint32_t> answered;
    std::size_t refused = 0;
    std::size_t most_open = 0;
    std::uint32_t next = 1;
    std::string pending;
    while (refused + answered.size() < kRequests) {
        std::string out;
        while (open.size() < kMaxOpen && next < 2 * kRequests) {
            out += test_support::http2_headers(next, "GET", "/v1/unknown", {}, true, fields);
            open.insert(next);
            next += 2;
        }
        most_open = std::max(most_open, open.size());
        if (!out.empty()) {
            ASSERT_TRUE(client.write(out));
        }
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "closed after " << refused << " refused";
        pending += piece;
        for (const auto& frame : test_support::take_http2_frames(pending)) {
            if (frame.type == kSettingsFrame && (frame.flags & kAck) == 0) {
                for (std::size_t at = 0; at + 6 <= frame.payload.size(); at += 6) {
                    const auto id = static_cast<std::uint16_t>(
                        (static_cast<std::uint8_t>(frame.payload[at]) << 8) |
                        static_cast<std::uint8_t>(frame.payload[at + 1]));
                    settings[id] = be32(frame.payload, at + 2);
                }
                ASSERT_TRUE(client.write(test_support::http2_frame(kSettingsFrame, kAck, 0, "")));
            } else if (frame.type == kRstStreamFrame && open.erase(frame.stream) == 1) {
                ++refused;
            } else if (frame.type == kHeadersFrame && open.erase(frame.stream) == 1) {
                answered.push_back(frame.stream);
            }
        }
    }
    EXPECT_EQ(settings[kSettingsMaxConcurrentStreams], 16u);
    EXPECT_EQ(settings[kSettingsMaxHeaderListSize], kHeaderLimit);
    EXPECT_EQ(most_open, kMaxOpen);
    EXPECT_EQ(refused, kRequests);
    EXPECT_TRUE(answered.empty()) << answered.size() << " answered";

    ASSERT_TRUE(client.write(test_support::http2_headers(next, "GET", "/v1/unknown", {}, true)));
    bool served = false;
    while (!served) {
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "no answer to a plain request";
        pending += piece;
        for (const auto& frame : test_support::take_http2_frames(pending))
            served = served || (frame.type == kHeadersFrame && frame.stream == next);
    }
}

// A body that keeps its progress bound with a byte now and then is reset (CANCEL) when the whole
// request has taken its bound, counted from the request's first byte.
TEST_F(ServerFixture, ADribbledBodyIsResetAtTheWholeRequestBound) {
    ServerLimits limits = short_bounds();
    limits.body_progress_timeout = milliseconds(1000);
    limits.whole_request_timeout = milliseconds(1500);
    start(limits);
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    const auto before = Clock::now();
    ASSERT_TRUE(client.write(
        test_support::http2_preface() +
        test_support::http2_headers(1, "POST", "/v1/echo", {{"content-length", "100"}}, false)));
    std::string pending;
    std::optional<Clock::duration> reset_after;
    while (!reset_after && Clock::now() - before < std::chrono::seconds(5)) {
        if (!client.readable(milliseconds(250))) {
            ASSERT_TRUE(client.write(test_support::http2_frame(kDataFrame, 0, 1, "x")));
            continue;
        }
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "closed before the stream was reset";
        pending += piece;
        for (const auto& frame : test_support::take_http2_frames(pending)) {
            if (frame.type != kRstStreamFrame || frame.stream != 1) continue;
            EXPECT_EQ(be32(frame.payload, 0), 8u);  // CANCEL
            reset_after = Clock::now() - before;
        }
    }
    ASSERT_TRUE(reset_after) << "never reset";
    EXPECT_GE(*reset_after, limits.whole_request_timeout);
    EXPECT_LT(*reset_after, milliseconds(3000));
}

// While a handler runs, the session PINGs its client; a client that answers keeps its
// connection, one that falls silent after a PING counts as gone and its handler is dropped.
TEST_F(ServerFixture, ALongHandlerPingsItsClientAndIsDroppedWhenTheClientFallsSilent) {
    ServerLimits limits = short_bounds();
    limits.ping_interval = milliseconds(300);
    limits.ping_timeout = milliseconds(1000);
    start(limits);
    auto helper = test_support::FakeHelperPeer::holding();
    g_helper_path = helper->path();
    test_support::RawTlsClient client(port_, "h2");
    ASSERT_EQ(client.error(), "");
    ASSERT_TRUE(client.write(test_support::http2_preface() +
                             test_support::http2_headers(1, "GET", "/v1/helper", {}, true)));
    ASSERT_TRUE(helper->wait_requests(1));

    std::size_t pings = 0;
    std::string pending;
    const auto answering_until = Clock::now() + 3 * limits.ping_timeout;
    while (Clock::now() < answering_until) {
        if (!client.readable(milliseconds(50))) continue;
        const auto piece = client.read_some();
        ASSERT_FALSE(piece.empty()) << "closed while the client answered its PINGs";
        pending += piece;
        for (const auto& frame : test_support::take_http2_frames(pending)) {
            if (frame.type != kPingFrame || (frame.flags & kAck) != 0) continue;
            ++pings;
            ASSERT_TRUE(
                client.write(test_support::http2_frame(kPingFrame, kAck, 0, frame.payload)));
        }
    }
    EXPECT_GE(pings, 5u);

    const auto silent_since = Clock::now();
    const auto rest = client.read_until_closed();
    ASSERT_TRUE(rest) << "still open after the client fell silent";
    const auto waited = Clock::now() - silent_since;
    EXPECT_GE(waited, limits.ping_timeout - milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_TRUE(helper->wait_closed_by_daemon(1));
}

// A client that pipelines requests and never reads holds the answer's write: once no byte has
// left for the write bound, the connection is closed with the answers unsent.
TEST_F(ServerFixture, AnUnreadPipelineIsClosedAfterTheWriteBound) {
    ServerLimits limits;
    limits.write_progress_timeout = std::chrono::milliseconds(500);
    start(limits);
    test_support::RawTlsClient client(port_, "http/1.1");
    ASSERT_EQ(client.error(), "");
    std::string pipeline;
    // Far more than the socket buffers between the two ends hold.
    for (int i = 0; i < 16; ++i) pipeline += "GET /v1/large HTTP/1.1\r\nhost: x\r\n\r\n";
    ASSERT_TRUE(client.write(pipeline));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto received = client.read_until_closed();
    ASSERT_TRUE(received) << "still open";
    EXPECT_TRUE(received->starts_with("HTTP/1.1 200"));
    EXPECT_LT(received->size(), 8 * kLargeAnswer);
}

// Each part of a write that leaves is progress: a large answer read slowly but steadily (64 KB/s,
// far longer in all than the bound, with far more of it than the socket buffers hold unread) is
// never cut.
TEST_F(ServerFixture, ASlowButSteadyReaderGetsTheWholeAnswer) {
    ServerLimits limits;
    // Over loopback the reader's window opens some 100 KB at a time, a second or two apart here,
    // and a write waits for one or two of them.
    limits.write_progress_timeout = std::chrono::seconds(5);
    start(limits);
    test_support::RawTlsClient client(port_, "http/1.1");
    ASSERT_EQ(client.error(), "");
    ASSERT_TRUE(client.write("GET /v1/mebibyte HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n"));
    constexpr double kBytesPerSecond = 64'000;
    const auto began = std::chrono::steady_clock::now();
    std::string received;
    for (std::string part; !(part = client.read_some()).empty();) {
        received += part;
        std::this_thread::sleep_until(
            began +
            std::chrono::duration<double>(static_cast<double>(received.size()) / kBytesPerSecond));
    }
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200"));
    EXPECT_GT(received.size(), kMebibyteAnswer);
    EXPECT_EQ(received.substr(received.size() - 16), std::string(16, 'x'));
}

// At most the field limit per request; one more is refused like a head over the header limit.
TEST_F(ServerFixture, ARequestOverTheFieldLimitIsRefused) {
    start();
    const std::size_t limit = ServerLimits{}.max_header_fields;
    const struct {
        std::size_t fields;
        int status;
    } cases[] = {{limit, 404}, {limit + 1, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        ClientRequest request{"GET", "/v1/unknown", "", {}};
        // The client adds its host field.
        for (std::size_t i = 1; i < c.fields; ++i) {
            request.headers.emplace_back("x-field-" + std::to_string(i), "v");
        }
        const auto answer = test_support::http1_exchange(port_, {request});
        ASSERT_EQ(answer.error, "");
        EXPECT_EQ(answer.responses.at(0).status, c.status);
    }
}

// A body dribbled a byte at a time keeps up the progress bound but not the whole-request bound:
// the connection is closed unanswered once it has passed.
TEST_F(ServerFixture, ADribbledBodyIsClosedAtTheWholeRequestBound) {
    ServerLimits limits;
    limits.body_progress_timeout = std::chrono::milliseconds(500);
    limits.whole_request_timeout = std::chrono::seconds(1);
    start(limits);
    test_support::RawTlsClient client(port_, "http/1.1", std::chrono::seconds(3));
    ASSERT_EQ(client.error(), "");
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.write("POST /v1/echo HTTP/1.1\r\nhost: x\r\ncontent-length: 1000\r\n\r\n"));
    // Writes fail once the server has closed (the first one after it may still pass).
    bool refused = false;
    while (!refused && std::chrono::steady_clock::now() - began < std::chrono::seconds(4)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        refused = !client.write("x");
    }
    const auto dribbled = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(refused) << "still open";
    EXPECT_GE(dribbled, std::chrono::milliseconds(900));
    EXPECT_LT(dribbled, std::chrono::milliseconds(2500));
    const auto received = client.read_until_closed();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->find("HTTP/1.1"), std::string::npos) << *received;
}

// Connections beyond one address's share are closed at once, still before their handshake,
// while another address is served; a place given back takes a new one.
TEST_F(ServerFixture, ConnectionsBeyondAPeersShareAreClosedAtOnce) {
    ServerLimits limits;
    limits.max_connections_per_peer = 3;
    start(limits);
    std::vector<int> held;
    for (std::size_t i = 0; i < limits.max_connections_per_peer; ++i) {
        held.push_back(bare_connect(port_, "127.0.0.2"));
        ASSERT_GE(held.back(), 0);
    }
    const int beyond = bare_connect(port_, "127.0.0.2");
    ASSERT_GE(beyond, 0);
    EXPECT_TRUE(closed_within(beyond, std::chrono::seconds(2)));
    ::close(beyond);
    for (const int fd : held) EXPECT_FALSE(closed_within(fd, std::chrono::milliseconds(0)));

    const auto served = test_support::http1_exchange(port_, {{"GET", "/v1/unknown", "", {}}});
    ASSERT_EQ(served.error, "");
    EXPECT_EQ(served.responses.at(0).status, 404);

    ::close(held.back());
    held.pop_back();
    EXPECT_TRUE(test_support::eventually(
        [&] {
            const int fd = bare_connect(port_, "127.0.0.2");
            const bool admitted = fd >= 0 && !closed_within(fd, std::chrono::milliseconds(100));
            if (admitted) {
                held.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
            return admitted;
        },
        std::chrono::seconds(20)));
    for (const int fd : held) ::close(fd);
}

// The server's end of the connection whose client end is bound to 127.0.0.1:`client_port`; -1
// when this process has none (yet).
int server_end_of(std::uint16_t client_port) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == client_port) {
            return fd;
        }
    }
    return -1;
}

// Accepted sockets probe a silent peer, so that one that vanished is seen within about 30 s, and
// wake their writer as the peer reads.
TEST_F(ServerFixture, AcceptedSocketsWatchForAVanishedPeer) {
    start();
    const int client = bare_connect(port_);
    ASSERT_GE(client, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &length), 0);
    // The server's end, once the accept has set its options (the descriptor shows a moment
    // before that).
    auto keepalive_of = [](int fd) {
        int value = 0;
        socklen_t value_length = sizeof value;
        ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &value_length);
        return value;
    };
    int server = -1;
    (void)test_support::eventually(
        [&] {
            server = server_end_of(ntohs(local.sin_port));
            return server >= 0 && keepalive_of(server) != 0;
        },
        std::chrono::seconds(5));
    ASSERT_GE(server, 0);
    const struct {
        const char* name;
        int level;
        int option;
        int value;
    } cases[] = {
        {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 15},
        {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 5},
        {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, 3},
        {"TCP_USER_TIMEOUT", IPPROTO_TCP, TCP_USER_TIMEOUT, 30'000},
        {"TCP_NOTSENT_LOWAT", IPPROTO_TCP, TCP_NOTSENT_LOWAT, 128 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int value = -1;
        socklen_t value_length = sizeof value;
        ASSERT_EQ(::getsockopt(server, c.level, c.option, &value, &value_length), 0);
        EXPECT_EQ(value, c.value);
    }
    ::close(client);
}

// A client that leaves while its handler waits is seen even when it pipelined more than the
// session keeps of the next request.
TEST_F(ServerFixture, AClientLeavingBehindAFullPipelineDropsItsHandler) {
    start();
    auto helper = test_support::FakeHelperPeer::holding();
    g_helper_path = helper->path();
    test_support::RawTlsClient client(port_, "http/1.1");
    ASSERT_EQ(client.error(), "");
    std::string sent = "GET /v1/helper HTTP/1.1\r\nhost: x\r\n\r\n";
    while (sent.size() < 12 * kHeaderLimit) sent += "GET /v1/unknown HTTP/1.1\r\nhost: x\r\n\r\n";
    ASSERT_TRUE(client.write(sent));
    ASSERT_TRUE(helper->wait_requests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipeline read meanwhile
    client.abort();
    EXPECT_TRUE(helper->wait_closed_by_daemon(1));
}

// An IPv4-mapped address is bound on a socket that takes IPv4, the only clients that reach it.
TEST_F(ServerFixture, AnIpv4MappedAddressServesIpv4Clients) {
    start({}, "::ffff:127.0.0.1");
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(listener_v6_only(port_), 0);
    const auto answer = test_support::http1_exchange(port_, {{"GET", "/v1/unknown", "", {}}});
    ASSERT_EQ(answer.error, "");
    EXPECT_EQ(answer.responses.at(0).status, 404);
}

}  // namespace
}  // namespace quorvane::local_https
