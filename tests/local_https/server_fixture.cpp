#include "server_fixture.hpp"

#include "core/base/blocking.hpp"
#include "core/base/tls_policy.hpp"
#include "core/identity/tls_identity.hpp"
#include "core/local_https/tls_context.hpp"
#include "core/root_helper/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <nghttp2/nghttp2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string_view>

#include "support/eventually.hpp"
#include "support/https_test_client.hpp"
#include "support/test_context.hpp"
#include "support/test_support.hpp"

namespace quorvane::local_https::test {

namespace asio = boost::asio;
using test_support::ClientRequest;
// The server is tested with the API's router in front of handlers of this file.
using api::DaemonContext;
using api::Method;
using api::Route;
using api::Router;
using api::RouteRequest;

Gate g_gate;
std::atomic<int> g_recorded_queued{0};
std::atomic<int> g_recorded_runs{0};
std::filesystem::path g_helper_path;

namespace {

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

asio::awaitable<HttpResponse> recorded(RouteRequest request) {
    ++g_recorded_queued;
    co_await base::on_pool(*request.blocking_pool, [] { ++g_recorded_runs; });
    co_return HttpResponse{200, {}, "recorded"};
}

asio::awaitable<HttpResponse> via_helper(RouteRequest) {
    root_helper::RootHelperRequest request = root_helper::request::ProcessesList{};
    auto answer = co_await root_helper::send_request(g_helper_path, std::move(request));
    co_return HttpResponse{static_cast<std::uint16_t>(answer ? 200 : 503), {}, "answered"};
}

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

bool wait_until_refused(std::uint16_t port) {
    return test_support::eventually(
        [port] { return test_support::try_loopback_connect(port) == ECONNREFUSED; },
        std::chrono::seconds(10));
}

}  // namespace

std::shared_ptr<const Router> test_router(asio::thread_pool& pool) {
    return std::make_shared<const Router>(test_state(), pool, kRoutes);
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

void ServerFixture::start(ServerLimits limits, const char* address,
                          std::size_t connection_contexts) {
    handle_ = std::make_shared<ServerHandle>();
    auto router = test_router(pool_);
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

void ServerFixture::TearDown() {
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

bool ServerFixture::wait_stopped() {
    if (stopped_seen_) return true;
    stopped_seen_ = stopped_future_.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    return stopped_seen_;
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

ServerLimits short_bounds() {
    ServerLimits limits;
    limits.sniff_timeout = std::chrono::milliseconds(300);
    limits.request_head_timeout = std::chrono::milliseconds(300);
    limits.idle_timeout = std::chrono::milliseconds(300);
    limits.body_progress_timeout = std::chrono::milliseconds(300);
    limits.preface_timeout = std::chrono::milliseconds(300);
    return limits;
}

int bare_connect(std::uint16_t port, const char* source) {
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

std::size_t server_connections(std::uint16_t port) {
    std::size_t count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage local{};
        socklen_t local_length = sizeof local;
        int listening = 0;
        socklen_t listening_length = sizeof listening;
        // Not by its peer's address: a socket whose peer has reset it has none, though the server
        // still holds it open.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listening_length) != 0 ||
            listening != 0) {
            continue;
        }
        std::uint16_t local_port = 0;
        if (local.ss_family == AF_INET) {
            local_port = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
        } else if (local.ss_family == AF_INET6) {
            local_port = ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
        }
        if (local_port == port) ++count;
    }
    return count;
}

std::vector<std::uint32_t> answered_streams(const std::string& received) {
    std::vector<std::uint32_t> streams;
    for (const auto& frame : test_support::http2_frames(received)) {
        if (frame.type == kHeadersFrame) streams.push_back(frame.stream);
    }
    return streams;
}

ResponseStatuses::ResponseStatuses() {
    nghttp2_hd_inflate_new(&inflater_);
}

ResponseStatuses::~ResponseStatuses() {
    nghttp2_hd_inflate_del(inflater_);
}

std::vector<std::pair<std::uint32_t, int>> ResponseStatuses::take(
    const std::vector<test_support::Http2Frame>& frames) {
    constexpr std::uint8_t kPadded = 0x8;
    constexpr std::uint8_t kPriority = 0x20;
    std::vector<std::pair<std::uint32_t, int>> statuses;
    for (const auto& frame : frames) {
        if (frame.type == kHeadersFrame) {
            std::string_view fragment(frame.payload);
            std::size_t padding = 0;
            if ((frame.flags & kPadded) != 0 && !fragment.empty()) {
                padding = static_cast<std::uint8_t>(fragment[0]);
                fragment.remove_prefix(1);
            }
            if ((frame.flags & kPriority) != 0)
                fragment.remove_prefix(std::min<std::size_t>(5, fragment.size()));
            fragment.remove_suffix(std::min(padding, fragment.size()));
            block_.assign(fragment);
            block_stream_ = frame.stream;
        } else if (frame.type == kContinuationFrame) {
            block_ += frame.payload;
        } else {
            continue;
        }
        if ((frame.flags & kEndHeaders) == 0) continue;
        int status = -1;
        auto* in = reinterpret_cast<const std::uint8_t*>(block_.data());
        std::size_t left = block_.size();
        for (;;) {
            nghttp2_nv nv{};
            int flags = 0;
            const auto used = nghttp2_hd_inflate_hd2(inflater_, &nv, &flags, in, left, 1);
            if (used < 0) break;
            in += used;
            left -= static_cast<std::size_t>(used);
            if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0 &&
                std::string_view(reinterpret_cast<const char*>(nv.name), nv.namelen) == ":status") {
                status =
                    std::stoi(std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen));
            }
            if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
                nghttp2_hd_inflate_end_headers(inflater_);
                break;
            }
            if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) break;
        }
        statuses.emplace_back(block_stream_, status);
        block_.clear();
    }
    return statuses;
}

}  // namespace quorvane::local_https::test
