// The server as a whole: both protocols, by ALPN and without, the graceful stop, the connection
// threads and the listener's addresses.

#include "core/local_https/https_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "server_fixture.hpp"
#include "support/https_test_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::local_https {
namespace {

namespace asio = boost::asio;
using test::ServerFixture;
using test_support::ClientRequest;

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
    auto server =
        HttpsServer::bind(io.get_executor(), {asio::ip::make_address("::1"), 0}, test::test_tls(),
                          test::test_router(pool), std::make_shared<ServerHandle>());
    if (!server) GTEST_SKIP() << "no IPv6 loopback here: " << server.error().message();
    EXPECT_EQ(listener_v6_only((*server)->local_endpoint().port()), 1);
    EXPECT_EQ(test_support::try_loopback_connect((*server)->local_endpoint().port()), ECONNREFUSED);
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
