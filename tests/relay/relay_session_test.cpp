// The relay task against the relay stand-in on loopback: TLS with a test CA, the WebSocket
// handshake, the authentication, relayed requests through a real router, reconnection and
// shutdown.
#include "core/base/base64.hpp"
#include "core/relay/identity_key.hpp"
#include "core/relay/relay_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "support/relay_stub.hpp"
#include "support/router_harness.hpp"

namespace quorvane::relay {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::RelayStub;
using test_support::TestCa;

constexpr auto kDelay = 200ms;
const std::string kApp = "ios:3f2504e0-4f89-41d3-9a0c-0305e82c3301";

using test_support::text_of;

std::string heartbeat_request(const base::Uuid& request_id) {
    return test_support::relayed_heartbeat(request_id.to_string());
}

// The relay task on a thread of its own, with a shutdown flag the test sets.
class RelayTask {
public:
    explicit RelayTask(std::shared_ptr<RelayClient> client) : wake_(io_, Clock::time_point::max()) {
        ShutdownNotice notice{[this] { return stopped_.load(); },
                              [this]() -> asio::awaitable<void> {
                                  if (stopped_) co_return;
                                  co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
                              }};
        done_ = asio::co_spawn(io_, reconnect_loop(std::move(client), std::move(notice)),
                               asio::use_future);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~RelayTask() {
        stop();
        if (!ended(20s)) io_.stop();
        thread_.join();
    }
    void stop() {
        asio::post(io_, [this] {
            stopped_ = true;
            wake_.cancel();
        });
    }
    bool ended(std::chrono::milliseconds within) {
        return done_.wait_for(within) == std::future_status::ready;
    }

private:
    using Clock = asio::steady_timer::clock_type;
    asio::io_context io_;
    std::atomic<bool> stopped_{false};
    asio::steady_timer wake_;
    std::future<void> done_;
    std::thread thread_;
};

class RelaySession : public ::testing::Test {
protected:
    void SetUp() override {
        harness_.clock->utc = base::DateTime::now();
        signer_.emplace(harness_.add_client(api::all_capabilities()));
    }

    std::shared_ptr<RelayClient> client(std::vector<std::string> anchors) {
        auto config = config::AgentConfig::builtin_default();
        config.state_directory = harness_.dir / "state";
        config.relay_url = stub_.url();
        RelayOptions options;
        options.reconnect_delay = kDelay;
        options.trust_anchors = std::move(anchors);
        return std::make_shared<RelayClient>(std::move(config), device_, *harness_.router,
                                             std::make_shared<RelayReplayGuard>(),
                                             std::move(options));
    }

    test_support::AppPeer app() const {
        test_support::AppPeer peer;
        peer.app_device_id = kApp;
        peer.agent_device_id = relay_device_id(device_);
        peer.secret = signer_->secret();
        return peer;
    }

    // The answers to one relayed request, opened by the app, until the last one.
    std::vector<boost::json::object> answers(RelayStub::Connection& connection,
                                             const std::string& token) {
        std::vector<boost::json::object> out;
        for (;;) {
            auto frame = connection.receive();
            if (!frame) {
                ADD_FAILURE() << "no answer frame";
                return out;
            }
            EXPECT_EQ(text_of(*frame, "kind"), "encrypted");
            EXPECT_EQ(text_of(*frame, "deviceId"), relay_device_id(device_));
            EXPECT_EQ(text_of(*frame, "recipientDeviceId"), kApp);
            EXPECT_EQ(text_of(*frame, "authToken"), token);
            auto envelope = boost::json::parse(text_of(*frame, "payload"));
            auto plaintext = app().open(envelope.as_object());
            if (!plaintext) {
                ADD_FAILURE() << "answer does not open";
                return out;
            }
            auto answer = boost::json::parse(*plaintext).as_object();
            EXPECT_EQ(text_of(*frame, "sessionId"), text_of(answer, "requestID"));
            const std::string kind = text_of(answer, "kind");
            out.push_back(std::move(answer));
            if (kind != "response_chunk") return out;
        }
    }

    TestCa ca_;
    RelayStub stub_{ca_};
    api::RouterHarness harness_;
    std::optional<test_support::RequestSigner> signer_;
    base::Uuid device_ = base::Uuid::new_v4();
};

TEST_F(RelaySession, ServesSealedRequestsAndRefusesAReplayAfterReconnecting) {
    RelayTask task(client({ca_.certificate_pem()}));
    auto first = stub_.accept();
    ASSERT_TRUE(first);

    // The opening handshake carries exactly the five headers it needs.
    EXPECT_EQ(first->request_target(), "/v1/agent");
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : first->headers()) headers[name] = value;
    EXPECT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers["Host"], "localhost:" + std::to_string(stub_.port()));
    EXPECT_EQ(headers["Upgrade"], "websocket");
    EXPECT_EQ(headers["Connection"], "Upgrade");
    EXPECT_EQ(headers["Sec-WebSocket-Version"], "13");
    EXPECT_EQ(headers["Sec-WebSocket-Key"].size(), 24u);

    ASSERT_EQ(first->authenticate(), "");
    EXPECT_EQ(first->device_id(), "linux:" + device_.to_string());
    EXPECT_EQ(first->device_id().size(), 42u);

    const auto request_id = base::Uuid::new_v4();
    const std::string sealed =
        app().seal(heartbeat_request(request_id), base::Uuid::new_v4().to_string());
    ASSERT_TRUE(first->send(app().frame(sealed)));
    auto answered = answers(*first, first->token());
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(text_of(answered[0], "kind"), "response");
    EXPECT_EQ(text_of(answered[0], "requestID"), request_id.to_string());
    EXPECT_EQ(answered[0].at("statusCode"), 200);
    auto body = base::decode_base64(text_of(answered[0], "body"));
    ASSERT_TRUE(body);
    const auto envelope = boost::json::parse(std::string(body->begin(), body->end()));
    EXPECT_EQ(envelope.at("kind"), "heartbeat");

    // The relay drops the connection; the agent is back after the delay, with the same key.
    const auto dropped = std::chrono::steady_clock::now();
    first->drop();
    auto second = stub_.accept();
    ASSERT_TRUE(second);
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, kDelay);
    ASSERT_EQ(second->authenticate(), "");
    EXPECT_EQ(second->identity_public_key(), first->identity_public_key());

    // The envelope seen on the first connection is refused on the second: requests are handled
    // in order, so the first answer that comes is the one to the fresh request.
    ASSERT_TRUE(second->send(app().frame(sealed)));
    const auto fresh_id = base::Uuid::new_v4();
    ASSERT_TRUE(second->send(
        app().frame(app().seal(heartbeat_request(fresh_id), base::Uuid::new_v4().to_string()))));
    answered = answers(*second, second->token());
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(text_of(answered[0], "requestID"), fresh_id.to_string());
}

TEST_F(RelaySession, AnswersAPingWithItsPayload) {
    RelayTask task(client({ca_.certificate_pem()}));
    auto connection = stub_.accept();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->authenticate(), "");
    ASSERT_TRUE(connection->ping("are you there"));
    ASSERT_TRUE(connection->send(app().frame(
        app().seal(heartbeat_request(base::Uuid::new_v4()), base::Uuid::new_v4().to_string()))));
    EXPECT_EQ(answers(*connection, connection->token()).size(), 1u);
    EXPECT_EQ(connection->pongs(), std::vector<std::string>{"are you there"});
}

TEST_F(RelaySession, ClosesWhenTheSessionLifetimeRunsOutAndConnectsAgain) {
    auto relay = client({ca_.certificate_pem()});
    RelayOptions options = relay->options();
    options.session_lifetime = 500ms;
    RelayTask task(std::make_shared<RelayClient>(relay->config(), device_, *harness_.router,
                                                 std::make_shared<RelayReplayGuard>(), options));
    auto first = stub_.accept();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->authenticate(), "");
    EXPECT_TRUE(first->wait_for_close(5s));
    auto second = stub_.accept();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->authenticate(), "");
}

TEST_F(RelaySession, IgnoresRequestsBeforeAcceptanceAndUnknownKinds) {
    RelayTask task(client({ca_.certificate_pem()}));
    auto connection = stub_.accept();
    ASSERT_TRUE(connection);
    auto hello = connection->receive();
    ASSERT_TRUE(hello);
    EXPECT_EQ(text_of(*hello, "kind"), "authRequest");
    // Before any token, a sealed request gets no answer; a kind in another case is no kind.
    ASSERT_TRUE(connection->send(app().frame(
        app().seal(heartbeat_request(base::Uuid::new_v4()), base::Uuid::new_v4().to_string()))));
    ASSERT_TRUE(connection->send(test_support::relay_message("AuthChallenge", "{}")));
    ASSERT_TRUE(connection->send(test_support::relay_message("error", std::nullopt)));
    EXPECT_FALSE(connection->receive(300ms));
}

TEST_F(RelaySession, AnExpiredAcceptanceEndsTheSessionAndTheTaskReconnects) {
    RelayTask task(client({ca_.certificate_pem()}));
    auto connection = stub_.accept();
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->receive());
    const std::string accepted =
        R"({"version":1,"token":"t","expiresAtMilliseconds":)" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count()) +
        "}";
    ASSERT_TRUE(connection->send(test_support::relay_message("authAccepted", accepted)));
    // No registration; the agent drops the connection and comes back.
    EXPECT_FALSE(connection->receive(2s));
    auto again = stub_.accept();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->authenticate(), "");
}

TEST_F(RelaySession, ShutdownClosesTheConnectionAndEndsTheTask) {
    RelayTask task(client({ca_.certificate_pem()}));
    auto connection = stub_.accept();
    ASSERT_TRUE(connection);
    ASSERT_EQ(connection->authenticate(), "");
    task.stop();
    EXPECT_TRUE(connection->wait_for_close());
    EXPECT_TRUE(task.ended(5s));
}

TEST_F(RelaySession, ShutdownDuringTheDelayEndsTheTaskAtOnce) {
    auto relay = client({ca_.certificate_pem()});
    relay = std::make_shared<RelayClient>(
        relay->config(), device_, *harness_.router, std::make_shared<RelayReplayGuard>(),
        RelayOptions{std::chrono::hours(1), kSessionLifetime, {ca_.certificate_pem()}});
    RelayTask task(relay);
    auto connection = stub_.accept();
    ASSERT_TRUE(connection);
    connection->drop();
    EXPECT_FALSE(task.ended(300ms));
    task.stop();
    EXPECT_TRUE(task.ended(5s));
}

TEST_F(RelaySession, RefusesAServerOutsideTheTrustAnchorsAndKeepsTrying) {
    TestCa other;
    RelayTask task(client({other.certificate_pem()}));
    EXPECT_FALSE(stub_.accept(5s));
    EXPECT_FALSE(stub_.accept(5s));
    EXPECT_EQ(stub_.failed_handshakes(), 2);
}

TEST_F(RelaySession, RefusesACertificateForAnotherName) {
    RelayStub elsewhere(ca_, {"relay.other.test"});
    auto relay = client({ca_.certificate_pem()});
    auto config = relay->config();
    config.relay_url = elsewhere.url();
    RelayTask task(std::make_shared<RelayClient>(
        config, device_, *harness_.router, std::make_shared<RelayReplayGuard>(), relay->options()));
    EXPECT_FALSE(elsewhere.accept(5s));
    EXPECT_GE(elsewhere.failed_handshakes(), 1);
}

TEST(ReconnectLoop, EndsWithoutConnectingWhenShutdownCameFirst) {
    api::RouterHarness harness;
    auto config = config::AgentConfig::builtin_default();
    config.state_directory = harness.dir / "state";
    auto client = std::make_shared<RelayClient>(config, base::Uuid::new_v4(), *harness.router);
    asio::io_context io;
    auto done = asio::co_spawn(
        io,
        reconnect_loop(client, ShutdownNotice{[] { return true; },
                                              []() -> asio::awaitable<void> { co_return; }}),
        asio::use_future);
    io.run();
    EXPECT_EQ(done.wait_for(0s), std::future_status::ready);
    // Not even the identity key was made.
    EXPECT_FALSE(std::filesystem::exists(config.state_directory / kIdentityKeyFileName));
}

// Every session of a client uses the one TLS context built for its first session.
TEST(RelayClientTls, BuildsTheContextOnceAndReportsAnAnchorThatDoesNotRead) {
    api::RouterHarness harness;
    auto config = config::AgentConfig::builtin_default();
    config.state_directory = harness.dir / "state";
    const TestCa ca;
    const auto make = [&](std::string anchor) {
        RelayOptions options;
        options.trust_anchors = {std::move(anchor)};
        return RelayClient(config, base::Uuid::new_v4(), *harness.router,
                           std::make_shared<RelayReplayGuard>(), std::move(options));
    };

    const RelayClient client = make(ca.certificate_pem());
    auto first = client.tls_context();
    auto second = client.tls_context();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), second->get());

    const RelayClient broken = make("not a certificate");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto refused = broken.tls_context();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), RelayErrorKind::Connection);
        EXPECT_NE(refused.error().message().find("trust anchor 0 does not read"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace quorvane::relay
