// The built executable in the modes that serve the local API, on loopback ports only.
#include "core/base/base64.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/pairing/control_files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "agent_process.hpp"
#include "client/lockout_attack.hpp"
#include "client/tls_connection.hpp"
#include "isolated_network.hpp"
#include "support/eventually.hpp"
#include "support/https_test_client.hpp"
#include "support/pairing_client.hpp"
#include "support/request_signer.hpp"
#include "support/stored_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

using test_support::TempDir;

using RunTransports = ServingAgentTest;

// The agent logs its address just before it binds: wait until a connection is taken.
bool wait_for_listener(std::uint16_t port) {
    return test_support::eventually(
        [port] { return test_support::try_loopback_connect(port) == 0; }, std::chrono::seconds(20));
}

// The relay URL is a closed loopback port: in mode auto the relay task connects to it, and a
// test never looks up the built-in relay's name.
std::string write_config(const TempDir& dir, const char* mode, std::uint16_t port) {
    return write_agent_config(
        dir.path(), "transport_mode = \"" + std::string(mode) +
                        "\"\nbind_address = \"127.0.0.1\"\nport = " + std::to_string(port) +
                        "\nrelay_url = \"wss://127.0.0.1:9/v1/agent\"\n");
}

using Client = test_support::RequestSigner;

Client pair_client(const std::filesystem::path& state) {
    Client::Secret key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const Client client(base::Uuid::new_v4(), key);
    test_support::store_client(credentials::CredentialStore(state), client, {"system.heartbeat"});
    return client;
}

test_support::ClientRequest signed_get(const Client& client, const std::string& path) {
    test_support::ClientRequest request{"GET", path, "", {}};
    for (auto& header : client.sign("GET", path, "", base::DateTime::now())) {
        request.headers.emplace_back(std::move(header.name), std::move(header.value));
    }
    return request;
}

TEST_F(RunTransports, LocalOnlyAnswersASignedHeartbeatAndStopsOnSigterm) {
    TempDir dir;
    PortHolder port;
    port.release();  // the agent takes it next
    std::filesystem::create_directories(dir / "state");
    std::filesystem::permissions(dir / "state", std::filesystem::perms::owner_all);
    const Client client = pair_client(dir / "state");

    AgentProcess agent({"--config", write_config(dir, "local_only", port.port()), "run"});
    const std::string ready = agent.read_stderr_until("local HTTPS transport listening");
    EXPECT_NE(ready.find("address=127.0.0.1:" + std::to_string(port.port())), std::string::npos)
        << ready;

    ASSERT_TRUE(wait_for_listener(port.port()));
    const auto unsigned_h2 =
        test_support::http2_exchange(port.port(), {{"GET", "/v1/identity", "", {}}});
    ASSERT_EQ(unsigned_h2.error, "");
    EXPECT_EQ(unsigned_h2.responses.at(0).status, 401);

    const auto h1 =
        test_support::http1_exchange(port.port(), {signed_get(client, "/v1/heartbeat")});
    const auto h2 =
        test_support::http2_exchange(port.port(), {signed_get(client, "/v1/heartbeat")});
    ASSERT_EQ(h1.error, "");
    ASSERT_EQ(h2.error, "");
    EXPECT_EQ(h1.responses.at(0).status, 200) << h1.responses.at(0).body;
    EXPECT_EQ(h2.responses.at(0).status, 200) << h2.responses.at(0).body;
    EXPECT_NE(h2.responses.at(0).body.find("\"kind\":\"heartbeat\""), std::string::npos)
        << h2.responses.at(0).body;

    agent.send_signal(SIGTERM);
    const Finished run = agent.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" INFO shutdown complete\n"), std::string::npos) << run.err;
}

// The whole pairing as an operator and an app do it: the console opens the window and answers
// "j", the app runs the handshake over TLS, and its new credential signs a heartbeat.
TEST_F(RunTransports, PairingOverTlsYieldsACredentialThatAuthenticates) {
    TempDir dir;
    PortHolder port;
    port.release();
    const std::string config = write_config(dir, "local_only", port.port());
    AgentProcess agent({"--config", config, "run"});
    agent.read_stderr_until("local HTTPS transport listening");
    ASSERT_TRUE(wait_for_listener(port.port()));

    // The fingerprint the agent's handshake shows, which the app pins: the console shows it too.
    std::string fingerprint;
    {
        auto pinned = client::TlsConnection::connect({.host = "127.0.0.1",
                                                      .port = port.port(),
                                                      .alpn = "http/1.1",
                                                      .expected_certificate_sha256 = std::nullopt});
        ASSERT_TRUE(pinned) << pinned.error().message();
        fingerprint = pinned->certificate_sha256();
    }
    ASSERT_EQ(fingerprint.size(), 44U);

    pairing::test::PairingClient app("Tablet im Flur", {"system.heartbeat", "files.read"});
    const std::vector<std::pair<std::string, std::string>> json{
        {"content-type", "application/json"}};
    std::string app_error = "handshake not run";
    const Finished console = run_console(config, "pair", "j\n", [&] {
        ASSERT_TRUE(wait_for_file(dir / "state" / "pairing-window.json"));
        const auto started = test_support::http2_exchange(
            port.port(), {{"POST", "/v1/pairing/start", app.start_body(), json}});
        ASSERT_EQ(started.error, "");
        ASSERT_EQ(started.responses.at(0).status, 200) << started.responses.at(0).body;
        ASSERT_EQ(app.accept_challenge(started.responses.at(0).body), "");
        const auto confirmed = test_support::http1_exchange(
            port.port(), {{"POST", "/v1/pairing/confirm", app.confirm_body(), json}});
        ASSERT_EQ(confirmed.error, "");
        ASSERT_EQ(confirmed.responses.at(0).status, 200) << confirmed.responses.at(0).body;
        app_error = app.accept_complete(confirmed.responses.at(0).body);
    });
    EXPECT_EQ(app_error, "");
    EXPECT_EQ(console.status, 0) << console.err;
    EXPECT_NE(console.out.find("Client: Tablet im Flur\nVergleichscode: " + app.comparison_code() +
                               "\nZertifikat des Agenten (SHA-256): " + fingerprint +
                               "\nBerechtigungen: files.read, system.heartbeat\n"),
              std::string::npos)
        << console.out;
    EXPECT_TRUE(console.out.ends_with("[j/N] Kopplung abgeschlossen\n")) << console.out;

    const auto secret = base::decode_base64(app.credential_secret_b64());
    Client::Secret paired_key{};
    ASSERT_TRUE(secret && secret->size() == paired_key.size());
    std::copy(secret->begin(), secret->end(), paired_key.begin());
    const Client paired(*base::Uuid::parse(app.credential_id()), paired_key);
    const auto heartbeat =
        test_support::http2_exchange(port.port(), {signed_get(paired, "/v1/heartbeat")});
    ASSERT_EQ(heartbeat.error, "");
    EXPECT_EQ(heartbeat.responses.at(0).status, 200) << heartbeat.responses.at(0).body;

    // A confirmation of the same pairing again finds nothing pending.
    const auto again = test_support::http1_exchange(
        port.port(), {{"POST", "/v1/pairing/confirm", app.confirm_body(), json}});
    ASSERT_EQ(again.error, "");
    EXPECT_NE(again.responses.at(0).status, 200);

    agent.send_signal(SIGTERM);
    EXPECT_EQ(agent.wait().status, 0);
}

TEST_F(RunTransports, LocalOnlyWithThePortInUseFailsAtOnce) {
    TempDir dir;
    PortHolder port;
    const Finished run =
        run_agent_binary({"--config", write_config(dir, "local_only", port.port()), "run"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("local HTTPS transport listening"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Error: local HTTPS transport failed\n\nCaused by:\n    0: HTTPS server "
                           "failed: Address already in use (os error 98)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("shutdown complete"), std::string::npos);
}

// The listener's failure is logged when it happens; the daemon keeps running until the signal
// and then ends with the transport's error.
TEST_F(RunTransports, AutoWithThePortInUseLogsTheFailureAndEndsWithItAfterTheSignal) {
    TempDir dir;
    PortHolder port;
    AgentProcess agent({"--config", write_config(dir, "auto", port.port()), "run"});
    const std::string logged = agent.read_stderr_until("local HTTPS task failed");
    EXPECT_NE(logged.find("ERROR local HTTPS task failed error=HTTPS server failed: Address "
                          "already in use (os error 98)"),
              std::string::npos)
        << logged;
    agent.send_signal(SIGTERM);
    const Finished run = agent.wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: HTTPS server failed: Address already in use (os error 98)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("shutdown complete"), std::string::npos);
}

TEST_F(RunTransports, AutoServesAndStopsCleanly) {
    TempDir dir;
    PortHolder port;
    port.release();
    AgentProcess agent({"--config", write_config(dir, "auto", port.port()), "run"});
    agent.read_stderr_until("local HTTPS transport listening");
    ASSERT_TRUE(wait_for_listener(port.port()));
    const auto answer = test_support::http1_exchange(port.port(), {{"GET", "/v1/nothing", "", {}}});
    ASSERT_EQ(answer.error, "");
    EXPECT_EQ(answer.responses.at(0).status, 404);
    agent.send_signal(SIGINT);
    const Finished run = agent.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" INFO shutdown complete\n"), std::string::npos) << run.err;
}

// The connections the agent holds on 127.0.0.1:`port`, from the TCP table of this test's own
// network namespace: each row of that local end, but the listener's, that still belongs to a
// socket. A row without one (inode 0) is a connection the kernel holds alone: not yet accepted,
// or closed by the agent and lingering. Not the agent's /proc/<pid>/fd, which the agent, no longer
// dumpable, keeps even from its own account.
std::size_t held_connections(std::uint16_t port) {
    const std::string local_end = fmt::format("0100007F:{:04X}", port);
    std::istringstream table(test_support::read_file("/proc/net/tcp"));
    std::string row;
    std::getline(table, row);  // the header
    std::size_t count = 0;
    while (std::getline(table, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (local == local_end && state != "0A" && !inode.empty() && inode != "0") ++count;
    }
    return count;
}

// A flood of idle connections from many peers meets the cap of 256, not the descriptor table: the
// connection opened before still gets its signed answer, and once the idle ones are closed by
// their bound (15 s without a request) a new one is served.
TEST_F(RunTransports, AFloodOfIdleConnectionsMeetsTheConnectionCap) {
    TempDir dir;
    PortHolder port;
    port.release();
    std::filesystem::create_directories(dir / "state");
    std::filesystem::permissions(dir / "state", std::filesystem::perms::owner_all);
    const Client client = pair_client(dir / "state");
    AgentProcess agent({"--config", write_config(dir, "local_only", port.port()), "run"});
    agent.read_stderr_until("local HTTPS transport listening");
    ASSERT_TRUE(wait_for_listener(port.port()));
    // The soft descriptor limit was raised to the hard one at start.
    const std::string limits =
        test_support::read_file("/proc/" + std::to_string(agent.pid()) + "/limits");
    const auto line = limits.substr(limits.find("Max open files"));
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;

    const std::chrono::seconds beyond_the_bound(40);
    test_support::RawTlsClient before(port.port(), "http/1.1");
    ASSERT_EQ(before.error(), "");
    std::vector<test_support::RawTlsClient> flood;
    int refused = 0;
    // From 20 loopback addresses, 15 each: within every peer's share, so the global cap is met.
    for (int i = 0; i < 300; ++i) {
        const std::string source = "127.0.1." + std::to_string(1 + i / 15);
        test_support::RawTlsClient next(port.port(), "http/1.1", beyond_the_bound, source);
        if (next.error().empty()) {
            flood.push_back(std::move(next));
        } else {
            ++refused;
        }
    }
    // A slow machine can take longer over the 300 handshakes than the head bound, so that early
    // ones are closed and their places taken again: at least the cap's worth got in.
    EXPECT_GE(flood.size(), 255u);
    EXPECT_EQ(static_cast<std::size_t>(refused), 300u - flood.size());
    // The 256 connections, the one opened before among them; each beyond was closed at once.
    EXPECT_LE(held_connections(port.port()), 256u);

    const auto request = signed_get(client, "/v1/heartbeat");
    std::string text = "GET /v1/heartbeat HTTP/1.1\r\nhost: x\r\nconnection: close\r\n";
    for (const auto& [name, value] : request.headers) text += name + ": " + value + "\r\n";
    ASSERT_TRUE(before.write(text + "\r\n"));
    const auto answered = before.read_until_closed();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->starts_with("HTTP/1.1 200")) << *answered;

    // The flood's connections end by their bound, unanswered, and the places are free again.
    for (auto& idle : flood) {
        const auto received = idle.read_until_closed();
        ASSERT_TRUE(received);
        EXPECT_EQ(*received, "");
    }
    const auto later =
        test_support::http2_exchange(port.port(), {signed_get(client, "/v1/heartbeat")});
    ASSERT_EQ(later.error, "");
    EXPECT_EQ(later.responses.at(0).status, 200) << later.responses.at(0).body;

    agent.send_signal(SIGTERM);
    EXPECT_EQ(agent.wait().status, 0);
}

// One peer address runs every attack on the transport at once for a minute, its connections
// renewed as they end: it locks only itself out. A client on another address opens a new
// connection every second, HTTP/2 and HTTP/1.1 in turn, and its signed heartbeat is answered
// within a second each time; once the attack stops, the connections the agent holds are back
// where they were before it.
TEST_F(RunTransports, OnePeerLockingOutOthersLeavesAnotherAddressServed) {
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    PortHolder port;
    port.release();
    std::filesystem::create_directories(dir / "state");
    std::filesystem::permissions(dir / "state", std::filesystem::perms::owner_all);
    const Client client = pair_client(dir / "state");
    AgentProcess agent({"--config", write_config(dir, "local_only", port.port()), "run"});
    agent.read_stderr_until("local HTTPS transport listening");
    ASSERT_TRUE(wait_for_listener(port.port()));

    int asked = 0;
    // One heartbeat on a new connection; a failure is the test's, with its round.
    auto heartbeat = [&] {
        const bool http2 = asked++ % 2 == 0;
        SCOPED_TRACE(std::string(http2 ? "HTTP/2" : "HTTP/1.1") + " heartbeat " +
                     std::to_string(asked));
        const auto start = Clock::now();
        const auto answer =
            http2
                ? test_support::http2_exchange(port.port(), {signed_get(client, "/v1/heartbeat")})
                : test_support::http1_exchange(port.port(), {signed_get(client, "/v1/heartbeat")});
        const auto took = Clock::now() - start;
        ASSERT_EQ(answer.error, "");
        EXPECT_EQ(answer.responses.at(0).status, 200) << answer.responses.at(0).body;
        EXPECT_LT(took, std::chrono::seconds(1))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    };
    // The connections held once their count has stayed the same for a second, at most `bound`
    // from now.
    auto settled_connections = [&](std::chrono::seconds bound) {
        std::size_t count = held_connections(port.port());
        auto since = Clock::now();
        (void)test_support::eventually(
            [&] {
                const std::size_t now = held_connections(port.port());
                if (now != count) {
                    count = now;
                    since = Clock::now();
                }
                return Clock::now() - since >= std::chrono::seconds(1);
            },
            bound);
        return count;
    };
    client::LockoutAttackOptions options;
    options.port = port.port();
    options.source = "127.0.0.2";
    heartbeat();
    heartbeat();
    const std::size_t before = settled_connections(std::chrono::seconds(30));

    client::LockoutAttack attack(options);
    const auto attack_end = Clock::now() + std::chrono::seconds(60);
    for (auto next = Clock::now(); next < attack_end; next += std::chrono::seconds(1)) {
        std::this_thread::sleep_until(next);  // paces the heartbeats: one a second
        heartbeat();
    }
    const auto attacked = attack.counts();
    attack.stop();
    EXPECT_GE(attacked.attempts, 1000u);
    EXPECT_GT(attacked.handshakes, 0u);
    // Beyond its share the peer's connections were refused at once.
    EXPECT_GT(attacked.refused, 0u);

    std::size_t after = 0;
    (void)test_support::eventually(
        [&] {
            after = held_connections(port.port());
            return after <= before;
        },
        std::chrono::seconds(30));
    EXPECT_LE(after, before);
    heartbeat();

    agent.send_signal(SIGTERM);
    EXPECT_EQ(agent.wait().status, 0);
}

// A pairing confirmation whose client leaves before the operator answers stores nothing; the
// console tells why after "j", and stays with its own refusal after "n".
TEST_F(RunTransports, AConfirmationWhoseClientLeftIsAbandoned) {
    const std::vector<std::pair<std::string, std::string>> json{
        {"content-type", "application/json"}};
    const struct {
        const char* name;
        bool http2;
        std::string answer;
        std::string console_error;
    } cases[] = {
        {"HTTP/1.1 closed, then j", false, "j\n",
         "Error: Kopplung abgebrochen: der Client hat die Verbindung getrennt\n"},
        {"HTTP/2 stream reset, then j", true, "j\n",
         "Error: Kopplung abgebrochen: der Client hat die Verbindung getrennt\n"},
        {"HTTP/1.1 closed, then n", false, "n\n", "Error: Kopplung wurde lokal abgelehnt\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        PortHolder port;
        port.release();
        const std::string config = write_config(dir, "local_only", port.port());
        AgentProcess agent({"--config", config, "run"});
        agent.read_stderr_until("local HTTPS transport listening");
        ASSERT_TRUE(wait_for_listener(port.port()));
        const auto state = dir / "state";

        pairing::test::PairingClient app("Tablet im Flur", {"system.heartbeat"});
        const Finished console = run_console(
            config, "pair", c.answer,
            [&] {
                ASSERT_TRUE(wait_for_file(state / "pairing-window.json"));
                const auto started = test_support::http2_exchange(
                    port.port(), {{"POST", "/v1/pairing/start", app.start_body(), json}});
                ASSERT_EQ(started.error, "");
                ASSERT_EQ(started.responses.at(0).status, 200);
                ASSERT_EQ(app.accept_challenge(started.responses.at(0).body), "");
                const std::string body = app.confirm_body();
                test_support::RawTlsClient confirm(port.port(), c.http2 ? "h2" : "http/1.1");
                ASSERT_EQ(confirm.error(), "");
                if (!c.http2) {
                    ASSERT_TRUE(confirm.write(
                        "POST /v1/pairing/confirm HTTP/1.1\r\nhost: x\r\ncontent-type: "
                        "application/json\r\ncontent-length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
                    confirm.abort();
                    return;
                }
                // The ping's answer shows the request read and its handler started.
                ASSERT_TRUE(confirm.write(
                    test_support::http2_preface() +
                    test_support::http2_headers(1, "POST", "/v1/pairing/confirm",
                                                {{"content-type", "application/json"},
                                                 {"content-length", std::to_string(body.size())}},
                                                false) +
                    test_support::http2_frame(0x0, 0x1, 1, body) +
                    test_support::http2_frame(0x6, 0, 0, std::string(8, 'p'))));
                std::string received;
                bool acknowledged = false;
                while (!acknowledged) {
                    const std::string more = confirm.read_some();
                    ASSERT_FALSE(more.empty());
                    received += more;
                    for (const auto& frame : test_support::http2_frames(received)) {
                        acknowledged = acknowledged || (frame.type == 0x6 && (frame.flags & 1));
                    }
                }
                ASSERT_TRUE(confirm.write(
                    test_support::http2_frame(0x3, 0, 1, std::string("\0\0\0\x08", 4))));
                confirm.abort();
            },
            [&] { ASSERT_TRUE(wait_for_file(state / "pairing-result.json")); });
        EXPECT_EQ(console.status, 1);
        EXPECT_EQ(console.err, c.console_error);
        const auto result =
            pairing::read_control_file<pairing::PairingResult>(state, "pairing-result.json");
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->paired);
        EXPECT_EQ(result->message, "Kopplung abgebrochen: der Client hat die Verbindung getrennt");
        const auto stored = credentials::read_store(state);
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->empty());
        agent.send_signal(SIGTERM);
        EXPECT_EQ(agent.wait().status, 0);
    }
}

// A host name longer than one mDNS label allows keeps the API from nothing: the advertised
// name is shortened and the agent serves.
TEST_F(RunTransports, ALongHostNameStillServes) {
    TempDir dir;
    PortHolder port;
    port.release();
    std::filesystem::create_directories(dir / "state");
    std::filesystem::permissions(dir / "state", std::filesystem::perms::owner_all);
    const Client client = pair_client(dir / "state");
    const std::string host = "ip-172-31-35-123.eu-central-1.compute.internal.lab-rack-0004";
    ASSERT_EQ(host.size(), 60u);
    // The agent starts in a UTS namespace of its own that bears the name, made by a thread of
    // this process alone: no other thread sees the name, and the namespace goes with the agent.
    // The thread makes it with this process's powers (an ordinary user's in the user namespace
    // of the network's), which the agent, started as itself, does not keep.
    std::optional<AgentProcess> agent;
    int unshared = 0;
    std::thread([&] {
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(host.data(), host.size()) != 0) {
            unshared = errno;
            return;
        }
        agent.emplace(std::vector<std::string>{
            "--config", write_config(dir, "local_only", port.port()), "run"});
    }).join();
    if (unshared != 0) {
        GTEST_SKIP() << "no UTS namespace can be made here: " << std::strerror(unshared);
    }
    const std::string ready = agent->read_stderr_until("local HTTPS transport listening");
    ASSERT_NE(ready.find("local HTTPS transport listening"), std::string::npos) << ready;
    ASSERT_TRUE(wait_for_listener(port.port()));
    const auto heartbeat =
        test_support::http2_exchange(port.port(), {signed_get(client, "/v1/heartbeat")});
    ASSERT_EQ(heartbeat.error, "");
    EXPECT_EQ(heartbeat.responses.at(0).status, 200) << heartbeat.responses.at(0).body;
    agent->send_signal(SIGTERM);
    EXPECT_EQ(agent->wait().status, 0);
}

}  // namespace
}  // namespace quorvane::daemon_test
