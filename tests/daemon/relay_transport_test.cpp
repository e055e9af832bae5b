// The built executable in mode auto with its relay task, against the relay stand-in on loopback.
#include "core/base/uuid.hpp"
#include "core/credentials/credential_store.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "agent_process.hpp"
#include "isolated_network.hpp"
#include "support/relay_stub.hpp"
#include "support/stored_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

const std::string kApp = "ios:3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// A state directory with one paired app allowed the heartbeat; its secret.
std::array<std::uint8_t, 32> pair_app(const std::filesystem::path& state) {
    std::filesystem::create_directories(state);
    std::filesystem::permissions(state, std::filesystem::perms::owner_all);
    test_support::RequestSigner::Secret secret{};
    for (std::size_t i = 0; i < secret.size(); ++i)
        secret[i] = static_cast<std::uint8_t>(i * 5 + 3);
    test_support::store_client(credentials::CredentialStore(state),
                               test_support::RequestSigner(base::Uuid::new_v4(), secret),
                               {"system.heartbeat"}, base::DateTime::now(), "relayed app");
    return secret;
}

// Mode auto with the local API on a free loopback port and the relay at `relay_url`.
std::string write_config(const TempDir& dir, const std::string& relay_url) {
    PortHolder port;
    port.release();
    return write_agent_config(
        dir.path(), "transport_mode = \"auto\"\nbind_address = \"127.0.0.1\"\nport = " +
                        std::to_string(port.port()) + "\nrelay_url = \"" + relay_url + "\"\n");
}

using RelayTransport = ServingAgentTest;

using test_support::text_of;

std::string heartbeat(const base::Uuid& request_id) {
    return test_support::relayed_heartbeat(request_id.to_string());
}

// The one answer to a relayed request, opened by the app.
std::optional<boost::json::object> answer(test_support::RelayStub::Connection& connection,
                                          const test_support::AppPeer& app) {
    auto frame = connection.receive();
    if (!frame) return std::nullopt;
    auto plaintext = app.open(boost::json::parse(text_of(*frame, "payload")).as_object());
    if (!plaintext) return std::nullopt;
    return boost::json::parse(*plaintext).as_object();
}

// The agent built with the stand-in's test CA as its only trust anchor.
TEST_F(RelayTransport, AutoAnswersASealedHeartbeatRefusesItsReplayAndStopsOnSigterm) {
    TempDir dir;
    test_support::AppPeer app;
    app.app_device_id = kApp;
    app.secret = pair_app(dir / "state");
    const test_support::TestCa ca(test_support::read_file(QUORVANE_RELAY_TEST_CA));
    test_support::RelayStub stub(ca);

    AgentProcess agent({"--config", write_config(dir, stub.url()), "run"}, {},
                       QUORVANE_TEST_CA_AGENT_BINARY);
    auto first = stub.accept();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->authenticate(), "");
    app.agent_device_id = first->device_id();

    const auto request_id = base::Uuid::new_v4();
    const std::string sealed = app.seal(heartbeat(request_id), base::Uuid::new_v4().to_string());
    ASSERT_TRUE(first->send(app.frame(sealed)));
    auto answered = answer(*first, app);
    ASSERT_TRUE(answered);
    EXPECT_EQ(text_of(*answered, "kind"), "response");
    EXPECT_EQ(text_of(*answered, "requestID"), request_id.to_string());
    EXPECT_EQ(answered->at("statusCode"), 200);

    first->drop();
    auto second = stub.accept();  // after the agent's fixed 3 s pause
    ASSERT_TRUE(second);
    ASSERT_EQ(second->authenticate(), "");
    ASSERT_TRUE(second->send(app.frame(sealed)));
    const auto fresh = base::Uuid::new_v4();
    ASSERT_TRUE(
        second->send(app.frame(app.seal(heartbeat(fresh), base::Uuid::new_v4().to_string()))));
    answered = answer(*second, app);
    ASSERT_TRUE(answered);
    EXPECT_EQ(text_of(*answered, "requestID"), fresh.to_string());

    agent.send_signal(SIGTERM);
    EXPECT_TRUE(second->wait_for_close());
    const Finished run = agent.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("managed-system relay registered"), std::string::npos) << run.err;
    // The drop without a close frame is a broken session; the replay is discarded.
    EXPECT_NE(run.err.find("WARN relay transport unavailable; reconnecting error=relay websocket "
                           "failed: stream truncated"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("WARN discarding invalid managed-system relay request error=relay "
                           "message is invalid"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" INFO shutdown complete\n"), std::string::npos) << run.err;
    // A session ended by shutdown is not reported as an ending.
    EXPECT_EQ(run.err.find("relay connection ended"), std::string::npos) << run.err;
}

// The agent as installed: its compiled-in roots are the public ones: a relay with a certificate of
// a test CA is refused, whatever the system's store holds, the agent keeps trying, and SIGTERM
// still ends it cleanly.
TEST_F(RelayTransport, AutoRefusesARelayOutsideTheCompiledInRootsAndStopsOnSigterm) {
    TempDir dir;
    pair_app(dir / "state");
    const test_support::TestCa ca(test_support::read_file(QUORVANE_RELAY_TEST_CA));
    test_support::RelayStub stub(ca);

    AgentProcess agent({"--config", write_config(dir, stub.url()), "run"});
    // The stand-in answers the agent's TLS handshake inside accept(), which ends at its failure.
    EXPECT_FALSE(stub.accept(20s));
    EXPECT_EQ(stub.failed_handshakes(), 1);
    const std::string logged = agent.read_stderr_until("relay transport unavailable; reconnecting");
    EXPECT_NE(logged.find("WARN relay transport unavailable; reconnecting error=relay connection "
                          "failed: certificate verify failed"),
              std::string::npos)
        << logged;
    agent.send_signal(SIGTERM);
    const Finished run = agent.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" INFO shutdown complete\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace quorvane::daemon_test
