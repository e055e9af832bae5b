// The relay task against the relay stand-in on loopback: TLS with a test CA, the WebSocket
// handshake, the authentication, relayed requests through a real router, reconnection and
// shutdown.
#include "core/api/relay_floor_file.hpp"
#include "core/api/router.hpp"
#include "core/base/base64.hpp"
#include "core/base/clock.hpp"
#include "core/base/rfc3339.hpp"
#include "core/protocol/response.hpp"
#include "core/relay/identity_key.hpp"
#include "core/relay/relay_client.hpp"
#include "core/relay/replay_guard.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "support/relay_stub.hpp"
#include "support/router_harness.hpp"
#include "support/test_context.hpp"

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

// The answers to one relayed request, opened by `app`, until the last one.
// `wait` bounds the wait for each frame.
std::vector<boost::json::object> opened_answers(RelayStub::Connection& connection,
                                                const test_support::AppPeer& app,
                                                const std::string& token,
                                                std::chrono::milliseconds wait = 20s) {
    std::vector<boost::json::object> out;
    for (;;) {
        auto frame = connection.receive(wait);
        if (!frame) {
            ADD_FAILURE() << "no answer frame";
            return out;
        }
        EXPECT_EQ(text_of(*frame, "kind"), "encrypted");
        EXPECT_EQ(text_of(*frame, "deviceId"), app.agent_device_id);
        EXPECT_EQ(text_of(*frame, "recipientDeviceId"), app.app_device_id);
        EXPECT_EQ(text_of(*frame, "authToken"), token);
        auto envelope = boost::json::parse(text_of(*frame, "payload"));
        auto plaintext = app.open(envelope.as_object());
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
        return opened_answers(connection, app(), token);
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

// Relayed POST bodies: served once, and only while fresh by the context's clock.

// The context's clock in these cases. The relay task reads it while a route moves it on, so it
// locks; `advance` is const because a route sees the clock through the constant context.
class MovingClock final : public base::Clock {
public:
    explicit MovingClock(base::DateTime utc) : utc_(utc) {}
    base::DateTime utc_now() const override {
        const std::lock_guard lock(mutex_);
        return utc_;
    }
    std::chrono::steady_clock::time_point steady_now() const override {
        const std::lock_guard lock(mutex_);
        return steady_;
    }
    void advance(std::chrono::seconds by) const {
        step_wall(by);
        advance_steady(by);
    }
    // The wall clock set forward or back, as an administrator or NTP does.
    void step_wall(std::chrono::seconds by) const {
        const std::lock_guard lock(mutex_);
        utc_ = base::DateTime::from_unix(utc_.unix_seconds() + by.count(),
                                         utc_.subsecond_nanoseconds());
    }
    void advance_steady(std::chrono::seconds by) const {
        const std::lock_guard lock(mutex_);
        steady_ += by;
    }

private:
    mutable std::mutex mutex_;
    mutable base::DateTime utc_;
    mutable std::chrono::steady_clock::time_point steady_ = std::chrono::steady_clock::now();
};

// A handler that runs 61 s by the context's clock.
asio::awaitable<api::HttpResponse> handle_slow(api::RouteRequest request) {
    dynamic_cast<const MovingClock&>(*request.context.tools.clock).advance(61s);
    co_return protocol::plain_text_response(200, "done");
}

constexpr std::string_view kSlowPath = "/v1/test/slow";

// The local API's routes and the slow one.
std::span<const api::Route> routes_with_slow() {
    static const std::vector<api::Route> routes = [] {
        std::vector<api::Route> all(api::route_table().begin(), api::route_table().end());
        all.push_back({api::Method::Post, kSlowPath, &handle_slow});
        return all;
    }();
    return routes;
}

constexpr std::string_view kQueryPath = "/v1/telemetry/query";
constexpr std::string_view kQueryKind = "telemetry.query";
constexpr std::string_view kQuery =
    R"({"from":"2026-01-01T00:00:00Z","to":"2026-01-02T00:00:00Z","limit":10})";

base::DateTime shifted(const base::DateTime& time, std::chrono::milliseconds by) {
    using namespace std::chrono;
    const system_clock::time_point point{seconds(time.unix_seconds()) +
                                         nanoseconds(time.subsecond_nanoseconds())};
    return base::DateTime::from_time_point(point + by);
}

std::string envelope_body(const base::Uuid& message_id, const base::DateTime& sent_at,
                          std::string_view kind, std::string_view payload) {
    return fmt::format(
        R"({{"protocol_version":1,"message_id":"{}","sent_at":"{}","kind":"{}","payload":{}}})",
        message_id.to_string(), base::format_rfc3339(sent_at), kind, payload);
}

// What came back to one relayed request: no answer, or the status and failure code of one
// "response".
struct Outcome {
    std::optional<std::uint16_t> status;
    std::string code;
};

// One daemon context with the local API's router (and the slow route), relay tasks over it
// connected to a relay stand-in of its own, and an app paired with it.
class RelayedAgent {
public:
    // `bound`: the most relayed body ids the context's record holds.
    RelayedAgent(const TestCa& ca, std::vector<std::string> capabilities,
                 std::chrono::seconds started_ago, std::size_t bound = api::kRelayedBodyBound)
        : ca_(ca),
          stub_(ca),
          bound_(bound),
          harness_(routes_with_slow(),
                   [bound](api::DaemonSetup& setup) { setup.relayed_body_bound = bound; }),
          signer_(harness_.add_client(std::move(capabilities))) {
        harness_.state.tools.clock = clock_;
        harness_.state.start_time =
            shifted(clock_->utc_now(), -std::chrono::milliseconds(started_ago));
        app_.app_device_id = kApp;
        app_.agent_device_id = relay_device_id(device_);
        app_.secret = signer_.secret();
    }

    // A relay client with a guard of its own over `router`, registered with the stand-in.
    std::unique_ptr<RelayStub::Connection> connect(api::Router router) {
        auto config = config::AgentConfig::builtin_default();
        config.state_directory = harness_.dir / "state";
        config.relay_url = stub_.url();
        RelayOptions options;
        options.reconnect_delay = kDelay;
        options.trust_anchors = {ca_.certificate_pem()};
        tasks_.push_back(std::make_unique<RelayTask>(std::make_shared<RelayClient>(
            std::move(config), device_, std::move(router), std::make_shared<RelayReplayGuard>(),
            std::move(options))));
        auto connection = stub_.accept();
        if (!connection || !connection->authenticate().empty()) {
            ADD_FAILURE() << "the relay task did not register";
            return nullptr;
        }
        return connection;
    }
    // The same over the harness's own router.
    std::unique_ptr<RelayStub::Connection> connect() { return connect(*harness_.router); }
    // A second router over the current context.
    api::Router new_router() { return api::Router(context(), harness_.pool, routes_with_slow()); }

    // The daemon started again on the same state directory: a new context, made on the
    // context's clock as it reads now, and its router. The relay tasks of before keep running.
    void restart() {
        auto config = config::AgentConfig::builtin_default();
        config.state_directory = harness_.dir / "state";
        restarted_.push_back(test_support::daemon_context(config, harness_.state.facts,
                                                          [this](api::DaemonSetup& setup) {
                                                              setup.clock = clock_;
                                                              setup.relayed_body_bound = bound_;
                                                          }));
    }
    const api::DaemonContext& context() const {
        return restarted_.empty() ? harness_.state : *restarted_.back();
    }

    // The frame of `plaintext`, sealed by the app under a new envelope id.
    std::string frame(const std::string& plaintext) const {
        return app_.frame(app_.seal(plaintext, base::Uuid::new_v4().to_string()));
    }

    // The next answer: its request id and what it says; nothing when none comes.
    std::optional<std::pair<std::string, Outcome>> next(RelayStub::Connection& connection,
                                                        std::chrono::milliseconds wait = 20s) {
        auto got = opened_answers(connection, app_, connection.token(), wait);
        if (got.empty()) return std::nullopt;
        EXPECT_EQ(text_of(got[0], "kind"), "response");
        Outcome seen;
        if (const auto& status = got[0].at("statusCode"); status.is_int64()) {
            seen.status = static_cast<std::uint16_t>(status.as_int64());
        }
        // The body of a failure is its Envelope; others may be any text.
        auto body = base::decode_base64(text_of(got[0], "body"));
        boost::system::error_code not_json;
        const auto json = boost::json::parse(
            body ? std::string(body->begin(), body->end()) : std::string(), not_json);
        if (!not_json && json.is_object() && json.at("kind") == "failure") {
            seen.code = std::string(json.at("payload").at("code").as_string());
        }
        return std::pair{text_of(got[0], "requestID"), std::move(seen)};
    }

    // What the agent answered to the frames sent since the last answer read: a heartbeat sent
    // behind them marks the end, since relayed requests are answered in order. `wait` bounds
    // the wait for each answer, the first one included.
    Outcome outcome(RelayStub::Connection& connection, std::chrono::milliseconds wait = 20s) {
        const auto marker = base::Uuid::new_v4().to_string();
        EXPECT_TRUE(connection.send(frame(test_support::relayed_heartbeat(marker))));
        Outcome seen;
        while (auto answered = next(connection, wait)) {
            if (answered->first == marker) return seen;
            EXPECT_FALSE(seen.status) << "a second answer";
            seen = std::move(answered->second);
        }
        ADD_FAILURE() << "no answer to the marker";
        return seen;
    }

    const MovingClock& clock() const { return *clock_; }
    api::RouterHarness& harness() { return harness_; }
    const test_support::RequestSigner& signer() const { return signer_; }

private:
    const TestCa& ca_;
    RelayStub stub_;
    std::size_t bound_;
    api::RouterHarness harness_;
    // Behind the system's clock by 30 s: a route may move it 61 s on and the relay's own
    // signature, stamped by the system's clock, still passes, so that only the body's head is
    // out of the window.
    std::shared_ptr<MovingClock> clock_ =
        std::make_shared<MovingClock>(shifted(base::DateTime::now(), -30s));
    test_support::RequestSigner signer_;
    base::Uuid device_ = base::Uuid::new_v4();
    test_support::AppPeer app_;
    std::vector<std::unique_ptr<api::DaemonContext>> restarted_;
    // After the contexts: a task's router refers to its context.
    std::vector<std::unique_ptr<RelayTask>> tasks_;
};

TEST(RelayedBodies, AreServedOnceAndOnlyWhileFresh) {
    // What follows the first frame.
    enum class Then {
        Nothing,
        SameFrame,          // the relay sends the frame again
        NewEnvelope,        // the same plaintext sealed under a new envelope id
        AfterNewer,         // the frame again after 4,096 newer envelopes
        NewClient,          // the frame again through a new router and relay client
        BehindSlowHandler,  // the frame sent right behind a request whose handler runs 61 s
    };
    const auto all = api::all_capabilities();
    const struct {
        const char* name;
        std::string method = "POST";
        std::string path = std::string(kQueryPath);
        std::string kind = std::string(kQueryKind);
        // The body's sent_at from the context's time; the body itself when `raw` is set.
        std::chrono::milliseconds stamped{0};
        std::optional<std::string> raw{};
        std::vector<std::string> capabilities{};
        std::chrono::seconds started_ago{300};
        Then then = Then::Nothing;
        // The answer to the first frame when another follows, and to the last one (none: no
        // answer).
        std::optional<std::uint16_t> first = 200;
        std::optional<std::uint16_t> status{};
        std::string code{};
    } cases[] = {
        {.name = "fresh", .capabilities = all, .status = 200},
        {.name = "the same frame again",
         .capabilities = all,
         .then = Then::SameFrame,
         .status = std::nullopt},
        {.name = "the same body under a new envelope id",
         .capabilities = all,
         .then = Then::NewEnvelope,
         .status = 409,
         .code = "message_replayed"},
        {.name = "the same body after 4,096 newer requests",
         .capabilities = all,
         .then = Then::AfterNewer,
         .status = 409,
         .code = "message_replayed"},
        {.name = "the same body through a new router and relay client over the same context",
         .capabilities = all,
         .then = Then::NewClient,
         .status = 409,
         .code = "message_replayed"},
        {.name = "stamped before the daemon started",
         .stamped = -10s,
         .capabilities = all,
         .started_ago = 5s,
         .status = 401,
         .code = "authentication_failed"},
        {.name = "61 s old",
         .stamped = -61s,
         .capabilities = all,
         .status = 401,
         .code = "authentication_failed"},
        {.name = "61 s ahead",
         .stamped = 61s,
         .capabilities = all,
         .status = 401,
         .code = "authentication_failed"},
        {.name = "60.9 s old", .stamped = -60'900ms, .capabilities = all, .status = 200},
        {.name = "60.9 s ahead", .stamped = 60'900ms, .capabilities = all, .status = 200},
        // Stale comes before the router's checks: 401, not the 403 of the capability.
        {.name = "61 s old to a route the credential lacks",
         .stamped = -61s,
         .capabilities = {"system.heartbeat"},
         .status = 401,
         .code = "authentication_failed"},
        {.name = "a pairing start 61 s old",
         .path = "/v1/pairing/start",
         .kind = "pairing.start",
         .stamped = -61s,
         .capabilities = all,
         .status = 401,
         .code = "authentication_failed"},
        {.name = "a GET repeated",
         .method = "GET",
         .path = "/v1/heartbeat",
         .raw = "",
         .capabilities = all,
         .then = Then::NewEnvelope,
         .status = 200},
        // GET routes sign the empty body: a GET that carries one fails its signature, both times.
        {.name = "a GET with an Envelope body repeated",
         .method = "GET",
         .path = "/v1/heartbeat",
         .capabilities = all,
         .then = Then::NewEnvelope,
         .first = 401,
         .status = 401,
         .code = "authentication_failed"},
        {.name = "a POST whose body is not an Envelope, repeated",
         .raw = R"({"kind":"telemetry.query"})",
         .capabilities = all,
         .then = Then::NewEnvelope,
         .first = 400,
         .status = 400,
         .code = "invalid_request"},
        {.name = "queued behind a 61 s handler",
         .capabilities = all,
         .then = Then::BehindSlowHandler,
         .status = 401,
         .code = "authentication_failed"},
    };
    const TestCa ca;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayedAgent agent(ca, c.capabilities, c.started_ago);
        auto connection = agent.connect();
        ASSERT_TRUE(connection);
        const auto now = agent.clock().utc_now();
        const std::string body =
            c.raw ? *c.raw
                  : envelope_body(base::Uuid::new_v4(), shifted(now, c.stamped), c.kind, kQuery);
        const std::string plaintext =
            test_support::relayed_request(base::Uuid::new_v4().to_string(), c.method, c.path, body);
        const std::string frame = agent.frame(plaintext);

        if (c.then == Then::BehindSlowHandler) {
            ASSERT_TRUE(connection->send(agent.frame(test_support::relayed_request(
                base::Uuid::new_v4().to_string(), "POST", kSlowPath,
                envelope_body(base::Uuid::new_v4(), now, "test.slow", "{}")))));
            ASSERT_TRUE(connection->send(frame));
            const auto slow = agent.next(*connection);
            ASSERT_TRUE(slow);
            ASSERT_EQ(slow->second.status, 200);
        } else {
            ASSERT_TRUE(connection->send(frame));
            if (c.then != Then::Nothing) {
                ASSERT_EQ(agent.outcome(*connection).status, c.first);
            }
        }
        std::unique_ptr<RelayStub::Connection> second;
        switch (c.then) {
        case Then::Nothing:
        case Then::BehindSlowHandler: break;
        case Then::SameFrame: ASSERT_TRUE(connection->send(frame)); break;
        case Then::NewEnvelope: ASSERT_TRUE(connection->send(agent.frame(plaintext))); break;
        case Then::AfterNewer:
            // Envelopes that open but hold no request the agent runs push ids out of the guard
            // too, and cost no answer.
            for (std::size_t i = 0; i < kReplayGuardCapacity; ++i) {
                ASSERT_TRUE(connection->send(agent.frame(test_support::relayed_request(
                    base::Uuid::new_v4().to_string(), "PUT", "/v1/heartbeat", ""))));
            }
            ASSERT_TRUE(connection->send(frame));
            break;
        case Then::NewClient:
            second = agent.connect(agent.new_router());
            ASSERT_TRUE(second);
            ASSERT_TRUE(second->send(frame));
            break;
        }
        // The agent opens 4,096 envelopes before it answers the last one: a loaded machine with
        // the sanitizers takes well over the usual bound for that.
        const auto wait = c.then == Then::AfterNewer ? std::chrono::milliseconds(240s) : 20s;
        const auto last = agent.outcome(second ? *second : *connection, wait);
        EXPECT_EQ(last.status, c.status);
        EXPECT_EQ(last.code, c.code);
    }
}

// The relay's record of body ids and the local API's replay cache are apart: an id one has
// seen does not refuse a request of the other.
TEST(RelayedBodies, ABodyIdAndASignedIdNeverMeet) {
    const TestCa ca;
    RelayedAgent agent(ca, api::all_capabilities(), 300s);
    auto connection = agent.connect();
    ASSERT_TRUE(connection);
    const auto https = [&](const base::Uuid& message_id) {
        const auto now = agent.clock().utc_now();
        test_support::RequestSigner::Input input;
        input.method = "POST";
        input.path = std::string(kQueryPath);
        input.body = envelope_body(message_id, now, kQueryKind, kQuery);
        input.message_id = message_id;
        input.sent_at = base::format_rfc3339(now);
        api::HttpRequest request;
        request.method = input.method;
        request.target = input.path;
        request.headers = agent.signer().sign(input);
        request.body = input.body;
        return agent.harness().call(std::move(request)).status();
    };
    const auto relayed = [&](const base::Uuid& message_id) {
        const auto body = envelope_body(message_id, agent.clock().utc_now(), kQueryKind, kQuery);
        EXPECT_TRUE(connection->send(agent.frame(test_support::relayed_request(
            base::Uuid::new_v4().to_string(), "POST", kQueryPath, body))));
        return agent.outcome(*connection).status;
    };

    const auto relayed_first = base::Uuid::new_v4();
    EXPECT_EQ(relayed(relayed_first), 200);
    EXPECT_EQ(https(relayed_first), 200);
    const auto signed_first = base::Uuid::new_v4();
    EXPECT_EQ(https(signed_first), 200);
    EXPECT_EQ(relayed(signed_first), 200);
}

// Relayed POST bodies whatever the clocks do: the wall clock set back, a restart on a wrong
// clock, a body stamped ahead, a full record. Each replays the very frame through a relay
// client that has not seen it (the relay's own reconnection, or a restart, forgets the
// envelope ids), so only the record and the floors stand in the way; a fresh body is served
// after each.

// A relayed telemetry query whose body has this id and sent_at.
std::string query_request(const base::Uuid& message_id, const base::DateTime& sent_at) {
    return test_support::relayed_request(base::Uuid::new_v4().to_string(), "POST", kQueryPath,
                                         envelope_body(message_id, sent_at, kQueryKind, kQuery));
}

// Sends `frame` and reads what the agent answered to it.
Outcome send_and_read(RelayedAgent& agent, RelayStub::Connection& connection,
                      const std::string& frame) {
    EXPECT_TRUE(connection.send(frame));
    return agent.outcome(connection);
}

void expect_refused(const Outcome& got, std::uint16_t status, std::string_view code) {
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.code, code);
}

TEST(RelayedBodiesAcrossClocks, TheWallClockSetBackDoesNotFreeAServedBody) {
    const TestCa ca;
    RelayedAgent agent(ca, api::all_capabilities(), 300s);
    auto connection = agent.connect();
    ASSERT_TRUE(connection);
    const std::string frame =
        agent.frame(query_request(base::Uuid::new_v4(), agent.clock().utc_now()));
    ASSERT_EQ(send_and_read(agent, *connection, frame).status, 200);

    // 250 s back, then 302 s pass: the body is 52 s old by the wall clock, within the window,
    // and its id is past the monotonic period.
    agent.clock().step_wall(-250s);
    agent.clock().advance(302s);
    auto second = agent.connect(agent.new_router());
    ASSERT_TRUE(second);
    expect_refused(send_and_read(agent, *second, frame), 409, "message_replayed");

    const auto fresh = query_request(base::Uuid::new_v4(), agent.clock().utc_now());
    EXPECT_EQ(send_and_read(agent, *second, agent.frame(fresh)).status, 200);
}

// Once the body's id has left the record (300 s monotonic, 61 s by the wall clock), a wall
// clock set back 250 s brings it within the window again; its credential's floor, raised as it
// left, refuses it in the same run. Fresh bodies, before and after the step, are served.
TEST(RelayedBodiesAcrossClocks, TheWallClockSetBackAfterABodyLeftTheRecordDoesNotServeItAgain) {
    const TestCa ca;
    RelayedAgent agent(ca, api::all_capabilities(), 300s);
    auto connection = agent.connect();
    ASSERT_TRUE(connection);
    const std::string frame =
        agent.frame(query_request(base::Uuid::new_v4(), agent.clock().utc_now()));
    ASSERT_EQ(send_and_read(agent, *connection, frame).status, 200);

    agent.clock().advance(301s);
    auto second = agent.connect(agent.new_router());
    ASSERT_TRUE(second);
    // Its id leaves the record at this body, which is served.
    const auto fresh = query_request(base::Uuid::new_v4(), agent.clock().utc_now());
    ASSERT_EQ(send_and_read(agent, *second, agent.frame(fresh)).status, 200);
    EXPECT_EQ(agent.context().stores.relayed_bodies->size(), 1u);

    agent.clock().step_wall(-250s);
    agent.clock().advance_steady(1s);
    auto third = agent.connect(agent.new_router());
    ASSERT_TRUE(third);
    expect_refused(send_and_read(agent, *third, frame), 409, "message_replayed");
    const auto after = query_request(base::Uuid::new_v4(), agent.clock().utc_now());
    EXPECT_EQ(send_and_read(agent, *third, agent.frame(after)).status, 200);
}

TEST(RelayedBodiesAcrossClocks, ARestartKeepsEachCredentialsFloor) {
    const struct {
        const char* name;
        std::chrono::seconds stamped;       // the body's sent_at from the agent's time
        std::chrono::seconds restart_step;  // the wall clock at the restart, from the serving
        std::chrono::seconds then_step;     // the wall clock after the restart, from there
    } cases[] = {
        // A machine without a real-time clock boots with its last saved time; NTP sets it
        // right afterwards.
        {"a restart on a clock an hour behind, then set right", 0s, -3600s, 3605s},
        // The app's clock runs 40 s ahead; the restart comes 5 s after the serving.
        {"a body stamped 40 s ahead, then a restart", 40s, 5s, 1s},
    };
    const TestCa ca;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayedAgent agent(ca, api::all_capabilities(), 300s);
        auto connection = agent.connect();
        ASSERT_TRUE(connection);
        const auto floors = agent.context().stores.relayed_bodies->file();
        EXPECT_FALSE(std::filesystem::exists(floors));  // made by the first relayed POST

        const auto stamped = shifted(agent.clock().utc_now(), c.stamped);
        const std::string frame = agent.frame(query_request(base::Uuid::new_v4(), stamped));
        ASSERT_EQ(send_and_read(agent, *connection, frame).status, 200);
        struct stat st {};
        ASSERT_EQ(::stat(floors.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        agent.clock().step_wall(c.restart_step);
        agent.restart();
        EXPECT_EQ(agent.context().start_time, agent.clock().utc_now());
        agent.clock().step_wall(c.then_step);
        agent.clock().advance_steady(1s);
        auto after = agent.connect(agent.new_router());
        ASSERT_TRUE(after);
        expect_refused(send_and_read(agent, *after, frame), 409, "message_replayed");

        // The app's next body, by its own clock.
        const auto fresh =
            query_request(base::Uuid::new_v4(), shifted(agent.clock().utc_now(), c.stamped));
        EXPECT_EQ(send_and_read(agent, *after, agent.frame(fresh)).status, 200);
    }
}

TEST(RelayedBodiesAcrossClocks, AnIdThatLeavesAFullRecordStaysRefused) {
    static_assert(api::kRelayedBodyBound >= 65'536);
    const TestCa ca;
    constexpr std::size_t kBound = 4;
    RelayedAgent agent(ca, api::all_capabilities(), 300s, kBound);
    auto connection = agent.connect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(agent.context().stores.relayed_bodies->bound(), kBound);

    // One more body than the record holds, each a second after the one before.
    std::vector<std::string> frames;
    for (std::size_t i = 0; i <= kBound; ++i) {
        frames.push_back(agent.frame(query_request(base::Uuid::new_v4(), agent.clock().utc_now())));
        ASSERT_EQ(send_and_read(agent, *connection, frames.back()).status, 200);
        agent.clock().advance(1s);
    }
    EXPECT_EQ(agent.context().stores.relayed_bodies->size(), kBound);

    auto second = agent.connect(agent.new_router());
    ASSERT_TRUE(second);
    // The first left the record; the floor its leaving raised refuses it. The second is held.
    expect_refused(send_and_read(agent, *second, frames[0]), 409, "message_replayed");
    expect_refused(send_and_read(agent, *second, frames[1]), 409, "message_replayed");
    const auto fresh = query_request(base::Uuid::new_v4(), agent.clock().utc_now());
    EXPECT_EQ(send_and_read(agent, *second, agent.frame(fresh)).status, 200);
}

TEST(RelayedBodiesAcrossClocks, AFloorFileThatDoesNotReadRefusesRelayedPosts) {
    const struct {
        const char* name;
        std::optional<std::string> content;  // none: a directory stands at its name
    } cases[] = {
        {"not JSON", "{\"credential_id\":"},
        {"a floor without its time",
         R"([{"credential_id":"6f1c2a4e-8b3d-4f5a-9c7e-1d2b3a4c5e6f"}])"},
        {"an object where the list belongs", R"({"floors":[]})"},
        {"neither slot whole", std::string(api::kRelayFloorsFileBytes, '\x5a')},
        {"a directory in its place", std::nullopt},
    };
    const TestCa ca;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayedAgent agent(ca, api::all_capabilities(), 300s);
        auto connection = agent.connect();
        ASSERT_TRUE(connection);
        const auto floors = agent.context().stores.relayed_bodies->file();
        std::filesystem::create_directories(floors.parent_path());
        if (c.content) {
            test_support::write_file(floors, *c.content);
        } else {
            std::filesystem::create_directory(floors);
        }

        // The marker behind it, a GET, is still answered.
        const auto refused = query_request(base::Uuid::new_v4(), agent.clock().utc_now());
        expect_refused(send_and_read(agent, *connection, agent.frame(refused)), 500,
                       "internal_error");
        if (c.content) {
            EXPECT_EQ(test_support::read_file(floors), *c.content);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(floors));
        }

        // Put right by the administrator, it is read on the next relayed POST.
        std::filesystem::remove_all(floors);
        const auto fresh = query_request(base::Uuid::new_v4(), agent.clock().utc_now());
        EXPECT_EQ(send_and_read(agent, *connection, agent.frame(fresh)).status, 200);
        EXPECT_TRUE(std::filesystem::is_regular_file(floors));
    }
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
