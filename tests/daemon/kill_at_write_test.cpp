// The built agent killed with SIGKILL at each write, fsync, rename and link of its state files:
// the first start's identity files, a pairing's control files and credential, a revocation and a
// telemetry sample. After every kill each state file is the old or the new one, whole; the agent
// starts again and serves; and the next write to the same file succeeds.
#include "core/base/base64.hpp"
#include "core/base/rfc3339.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/identity/device_identity.hpp"
#include "core/identity/state_file.hpp"
#include "core/identity/tls_identity.hpp"
#include "core/pairing/control_files.hpp"
#include "core/pairing/pairing_clock.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "agent_process.hpp"
#include "isolated_network.hpp"
#include "kill_points.hpp"
#include "support/eventually.hpp"
#include "support/https_test_client.hpp"
#include "support/pairing_client.hpp"
#include "support/request_signer.hpp"
#include "support/stored_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
using test_support::ClientRequest;
using test_support::RequestSigner;
using test_support::TempDir;

// Each case is kShards ctest entries that share its kill points by number, so that ctest runs
// them side by side; within an entry the attempts run one after the other.
constexpr int kShards = 6;

class KillAtWrite : public ServingAgentTest, public ::testing::WithParamInterface<int> {
protected:
    KillShard shard() const { return {GetParam(), kShards}; }
};
class KillAtWriteConsole : public ::testing::TestWithParam<int> {
protected:
    KillShard shard() const { return {GetParam(), kShards}; }
};

std::string shard_name(const ::testing::TestParamInfo<int>& info) {
    return "shard" + std::to_string(info.param + 1) + "of" + std::to_string(kShards);
}

constexpr const char* kTelemetry = "telemetry.sqlite3";
// A reader waits while the agent recovers the store after a kill.
constexpr int kBusyMs = 30'000;

// The directory of one test: agent.toml for mode auto on a loopback port (the relay a closed
// port, so the relay task makes its key and retries), and the state directory.
struct Installation {
    TempDir dir;
    PortHolder port;
    std::string config;
    fs::path state = dir / "state";

    Installation() {
        port.release();  // the agent takes it next
        config = write_agent_config(
            dir.path(), "transport_mode = \"auto\"\nbind_address = \"127.0.0.1\"\nport = " +
                            std::to_string(port.port()) +
                            "\nrelay_url = \"wss://127.0.0.1:9/v1/agent\"\n");
    }
    // The state to start each attempt from: `source` copied over whatever is there.
    void reset_state(const fs::path& source) const {
        fs::remove_all(state);
        fs::copy(source, state, fs::copy_options::recursive);
        fs::permissions(state, fs::perms::owner_all);
    }
};

ClientRequest signed_request(const RequestSigner& client, const std::string& method,
                             const std::string& path, const std::string& body = {}) {
    ClientRequest request{method, path, body, {}};
    if (method == "POST") request.headers.emplace_back("content-type", "application/json");
    for (auto& header : client.sign(method, path, body, base::DateTime::now())) {
        request.headers.emplace_back(std::move(header.name), std::move(header.value));
    }
    return request;
}

int status_of(std::uint16_t port, const ClientRequest& request) {
    const auto answer = test_support::http2_exchange(port, {request});
    if (!answer.error.empty() || answer.responses.empty()) return 0;
    return answer.responses[0].status;
}

int heartbeat(std::uint16_t port, const RequestSigner& client) {
    return status_of(port, signed_request(client, "GET", "/v1/heartbeat"));
}

std::int64_t telemetry_rows(const fs::path& state) {
    std::error_code missing;
    if (!fs::exists(state / kTelemetry, missing)) return 0;
    try {
        SQLite::Database db((state / kTelemetry).string(), SQLite::OPEN_READONLY, kBusyMs);
        return db.execAndGet("SELECT COUNT(*) FROM health_samples").getInt64();
    } catch (const std::exception&) {
        return 0;  // not yet made
    }
}

// Every state file is absent, or whole and readable by its own reader.
void expect_whole_state(const fs::path& state) {
    std::error_code ec;
    if (fs::exists(state / "device-id", ec)) {
        auto id = identity::read_device_id(state / "device-id");
        EXPECT_TRUE(id) << id.error().message();
    }
    for (const auto& [name, head] :
         {std::pair{"tls-private-key.pem", "-----BEGIN PRIVATE KEY-----\n"},
          std::pair{"tls-certificate.pem", "-----BEGIN CERTIFICATE-----\n"}}) {
        if (!fs::exists(state / name, ec)) continue;
        const auto pem = test_support::read_file(state / name);
        EXPECT_TRUE(pem.starts_with(head) && pem.ends_with("-----\n")) << name << ": " << pem;
    }
    if (fs::exists(state / "tls-certificate.pem", ec)) {
        auto fingerprint = identity::certificate_fingerprint(
            test_support::read_file(state / "tls-certificate.pem"));
        EXPECT_TRUE(fingerprint) << fingerprint.error().message();
    }
    if (fs::exists(state / "relay-identity-private-key-v1", ec)) {
        EXPECT_EQ(fs::file_size(state / "relay-identity-private-key-v1"), 32U);
    }
    auto stored = credentials::read_store(state);
    EXPECT_TRUE(stored) << stored.error().message();
    for (const char* name : {"pairing-window.json", "pairing-prompt.json", "pairing-decision.json",
                             "pairing-result.json"}) {
        if (!fs::exists(state / name, ec)) continue;
        auto bytes = identity::read_state_file(state / name, 65536);
        ASSERT_TRUE(bytes) << name;
        EXPECT_TRUE(bytes->starts_with("{") && bytes->ends_with("}")) << name << ": " << *bytes;
    }
    if (fs::exists(state / kTelemetry, ec)) {
        SQLite::Database db((state / kTelemetry).string(), SQLite::OPEN_READONLY, kBusyMs);
        EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }
}

// Stops a serving agent; a clean stop means no kill point was reached.
void stop(AgentProcess& agent) {
    agent.send_signal(SIGTERM);
    agent.wait();
}

// Shows that the agent, started on the state an attempt left, serves `client`.
void expect_serving(const Installation& site, AgentProcess& agent, const RequestSigner& client) {
    ASSERT_TRUE(wait_serving(agent, site.port.port())) << agent.wait().err;
    EXPECT_EQ(heartbeat(site.port.port(), client), 200);
}

// A whole pairing with the agent: the test plays the operator through the control files (the
// window, then the approval), the app runs the handshake over TLS. True when the app got its
// credential.
bool pair_app(const Installation& site, pairing::test::PairingClient& app) {
    const std::vector<std::pair<std::string, std::string>> json{
        {"content-type", "application/json"}};
    if (!pairing::open_window(site.state, *pairing::system_pairing_clock())) return false;
    const auto started = test_support::http2_exchange(
        site.port.port(), {{"POST", "/v1/pairing/start", app.start_body(), json}});
    if (!started.error.empty() || started.responses.empty() || started.responses[0].status != 200 ||
        !app.accept_challenge(started.responses[0].body).empty()) {
        return false;
    }
    auto prompt =
        pairing::read_control_file<pairing::PairingPrompt>(site.state, "pairing-prompt.json");
    if (!prompt || !pairing::write_decision(site.state, prompt->pairing_id, true)) return false;
    const auto confirmed = test_support::http1_exchange(
        site.port.port(), {{"POST", "/v1/pairing/confirm", app.confirm_body(), json}});
    return confirmed.error.empty() && !confirmed.responses.empty() &&
           confirmed.responses[0].status == 200 &&
           app.accept_complete(confirmed.responses[0].body).empty();
}

RequestSigner signer_of(const pairing::test::PairingClient& app) {
    const auto secret = base::decode_base64(app.credential_secret_b64());
    RequestSigner::Secret key{};
    if (secret && secret->size() == key.size())
        std::copy(secret->begin(), secret->end(), key.begin());
    return RequestSigner(*base::Uuid::parse(app.credential_id()), key);
}

// The state of an installation that ran once: identity files, a telemetry sample and the
// credentials of `clients`; kept in `site.dir`/installed, and the source of every attempt.
fs::path installed_state(Installation& site, const std::vector<const RequestSigner*>& clients) {
    fs::create_directories(site.state);
    fs::permissions(site.state, fs::perms::owner_all);
    for (const auto* client : clients) {
        test_support::store_client(credentials::CredentialStore(site.state), *client,
                                   {"system.heartbeat"});
    }
    AgentProcess agent({"--config", site.config, "run"});
    EXPECT_TRUE(wait_serving(agent, site.port.port()));
    EXPECT_TRUE(wait_while_running(agent, [&] {
        return fs::exists(site.state / "relay-identity-private-key-v1") &&
               telemetry_rows(site.state) > 0;
    }));
    stop(agent);
    const fs::path installed = site.dir / "installed";
    fs::copy(site.state, installed, fs::copy_options::recursive);
    return installed;
}

// One attempt at a daemon's state write: a fresh installation of `source`, the agent started on
// it with a kill point watching its state directory (all but the telemetry store, unless
// `telemetry`), `operation` while it runs (true when it succeeded), then a stop; after a kill
// `recover` gets the agent started again without one, serving `client`. Returns whether the
// agent was killed.
bool attempt_on_daemon(int n, const fs::path& source, bool telemetry,
                       const std::function<bool(Installation&, AgentProcess&)>& operation,
                       const RequestSigner& client,
                       const std::function<void(Installation&, AgentProcess&)>& recover) {
    Installation site;
    site.reset_state(source);
    KillPoint point = telemetry ? KillPoint((site.state / kTelemetry).string(), site.dir.path())
                                : KillPoint(site.state.string() + "/", site.dir.path(),
                                            (site.state / kTelemetry).string());
    point.arm(n);
    bool succeeded = false;
    {
        AgentProcess agent({"--config", site.config, "run"}, point.env());
        succeeded = operation(site, agent);
        stop(agent);
    }
    if (!point.fired()) {
        EXPECT_TRUE(succeeded) << "the operation failed without a kill";
        return false;
    }
    expect_whole_state(site.state);
    AgentProcess agent({"--config", site.config, "run"});
    expect_serving(site, agent, client);
    recover(site, agent);
    stop(agent);
    expect_whole_state(site.state);
    return true;
}

// The first start with only a credential stored: device id, TLS pair and relay key appear (the
// telemetry store has its own test). The kill between the key's link and the certificate's
// leaves a key alone, which the next start replaces.
TEST_P(KillAtWrite, FirstStartMakesWholeIdentityFiles) {
    TempDir seed;
    const RequestSigner client = RequestSigner::random();
    test_support::store_client(credentials::CredentialStore(seed.path()), client,
                               {"system.heartbeat"});
    const auto relay_key = [](const Installation& site) {
        return site.state / "relay-identity-private-key-v1";
    };
    const auto kills = kill_at_each_write(
        [&](int n) {
            return attempt_on_daemon(
                n, seed.path(), false,
                [&](Installation& site, AgentProcess& agent) {
                    return wait_serving(agent, site.port.port()) &&
                           wait_while_running(agent, [&] { return fs::exists(relay_key(site)); });
                },
                client,
                [&](Installation& site, AgentProcess& agent) {
                    EXPECT_TRUE(
                        wait_while_running(agent, [&] { return fs::exists(relay_key(site)); }));
                    for (const char* name :
                         {"device-id", "tls-private-key.pem", "tls-certificate.pem"}) {
                        EXPECT_TRUE(fs::exists(site.state / name)) << name;
                    }
                });
        },
        shard());
    // device-id, key and certificate, relay key: a write, an fsync and a link each.
    EXPECT_EQ(kills, 12);
}

std::string revoke_body() {
    return R"({"protocol_version":1,"message_id":")" + base::Uuid::new_v4().to_string() +
           R"(","sent_at":")" + base::format_rfc3339(base::DateTime::now()) +
           R"(","kind":"pairing.revoke","payload":{}})";
}

int revoke(const Installation& site, const RequestSigner& client) {
    return status_of(site.port.port(),
                     signed_request(client, "POST", "/v1/pairing/revoke", revoke_body()));
}

// A client revokes its own credential: the store keeps both or only the other one, and the
// revocation can be made again.
TEST_P(KillAtWrite, RevocationKeepsTheOldOrTheNewStore) {
    Installation base;
    const RequestSigner staying = RequestSigner::random();
    const RequestSigner leaving = RequestSigner::random();
    const fs::path installed = installed_state(base, {&staying, &leaving});
    const auto kills = kill_at_each_write(
        [&](int n) {
            return attempt_on_daemon(
                n, installed, false,
                [&](Installation& site, AgentProcess& agent) {
                    return wait_serving(agent, site.port.port()) && revoke(site, leaving) == 200;
                },
                staying,
                [&](Installation& site, AgentProcess&) {
                    const auto stored = credentials::read_store(site.state);
                    ASSERT_TRUE(stored);
                    ASSERT_TRUE(stored->size() == 1 || stored->size() == 2) << stored->size();
                    const RequestSigner& next = stored->size() == 2 ? leaving : staying;
                    EXPECT_EQ(revoke(site, next), 200);
                    EXPECT_EQ(heartbeat(site.port.port(), next), 401);
                });
        },
        shard());
    EXPECT_EQ(kills, 3);  // the temporary file's write and fsync, the rename
}

// The sampler's insert into a store that holds samples: the store keeps its rows or gains the
// new one, passes SQLite's integrity check, and takes the next sample.
TEST_P(KillAtWrite, TelemetryInsertKeepsTheStoreWhole) {
    Installation base;
    const RequestSigner client = RequestSigner::random();
    const fs::path installed = installed_state(base, {&client});
    const std::int64_t before = telemetry_rows(installed);
    const auto kills = kill_at_each_write(
        [&](int n) {
            return attempt_on_daemon(
                n, installed, true,
                [&](Installation& site, AgentProcess& agent) {
                    return wait_while_running(agent,
                                              [&] { return telemetry_rows(site.state) > before; });
                },
                client,
                [&](Installation& site, AgentProcess& agent) {
                    const std::int64_t kept = telemetry_rows(site.state);
                    EXPECT_GE(kept, before);
                    EXPECT_TRUE(wait_while_running(
                        agent, [&] { return telemetry_rows(site.state) > kept; }));
                });
        },
        shard());
    EXPECT_GT(kills, 0);
}

// The agent's side of a pairing: the prompt, the new credential, the result. The store keeps
// the old credential, and the new one only whole; the next pairing succeeds.
TEST_P(KillAtWrite, PairingStoresTheCredentialWholeOrNotAtAll) {
    Installation base;
    const RequestSigner client = RequestSigner::random();
    const fs::path installed = installed_state(base, {&client});
    const auto kills = kill_at_each_write(
        [&](int n) {
            pairing::test::PairingClient app("Tablet", {"system.heartbeat"});
            return attempt_on_daemon(
                n, installed, false,
                [&](Installation& site, AgentProcess& agent) {
                    return wait_serving(agent, site.port.port()) && pair_app(site, app);
                },
                client,
                [&](Installation& site, AgentProcess&) {
                    const auto stored = credentials::read_store(site.state);
                    ASSERT_TRUE(stored);
                    ASSERT_TRUE(stored->size() == 1 || stored->size() == 2) << stored->size();
                    // Stored means whole: the secret the app derived, usable at once, even
                    // when the kill came before the app heard of its credential.
                    for (const auto& record : *stored) {
                        if (record.workspace_system_id.to_string() != app.workspace_system_id()) {
                            continue;
                        }
                        EXPECT_EQ(record.secret, app.credential_secret_b64());
                        const auto key = base::decode_base64(record.secret);
                        RequestSigner::Secret secret{};
                        ASSERT_TRUE(key && key->size() == secret.size());
                        std::copy(key->begin(), key->end(), secret.begin());
                        EXPECT_EQ(heartbeat(site.port.port(),
                                            RequestSigner(record.credential_id, secret)),
                                  200);
                    }
                    pairing::test::PairingClient next("Telefon", {"system.heartbeat"});
                    EXPECT_TRUE(pair_app(site, next));
                    EXPECT_EQ(heartbeat(site.port.port(), signer_of(next)), 200);
                });
        },
        shard());
    EXPECT_EQ(kills, 9);  // prompt, credential store and result: a write, an fsync, a rename each
}

// The console's side of a pairing: the window and the operator's decision, with the test
// playing the agent through the control files. After a kill the next pairing succeeds.
TEST_P(KillAtWriteConsole, WindowAndDecisionAreWholeOrAbsent) {
    const auto pair = [](const TempDir& dir, const EnvChanges& env) {
        const fs::path state = dir / "state";
        const auto pairing_id = base::Uuid::new_v4();
        std::atomic<bool> ended{false};
        // A file a killed run left is not the one this run writes, which is newer than the run.
        struct timespec started {};
        ::clock_gettime(CLOCK_REALTIME, &started);
        const auto appears = [&](const char* name) {
            const auto written = [&] {
                struct stat st {};
                return ::stat((state / name).c_str(), &st) == 0 &&
                       (st.st_mtim.tv_sec > started.tv_sec ||
                        (st.st_mtim.tv_sec == started.tv_sec &&
                         st.st_mtim.tv_nsec >= started.tv_nsec));
            };
            // Or until the console has ended, which its own bounds see to long before this one.
            (void)test_support::eventually([&] { return ended || written(); },
                                           std::chrono::minutes(10));
            return written();
        };
        return run_console(
            write_agent_config(dir.path()), "pair", "j\n",
            [&] {
                if (!appears("pairing-window.json")) return;
                ASSERT_TRUE(pairing::write_prompt(
                    state, {pairing_id, "Tablet", "004711", {}, base::DateTime::now()}));
                if (!appears("pairing-decision.json")) return;
                ASSERT_TRUE(pairing::write_result(state, pairing_id, true, "gekoppelt"));
            },
            {}, env, &ended);
    };
    const auto kills = kill_at_each_write(
        [&](int n) {
            TempDir dir;
            KillPoint point((dir / "state").string() + "/", dir.path());
            point.arm(n);
            const Finished first = pair(dir, point.env());
            if (!point.fired()) {
                EXPECT_EQ(first.status, 0) << "the pairing failed without a kill: " << first.err;
                return false;
            }
            expect_whole_state(dir / "state");
            const Finished again = pair(dir, {});
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_TRUE(again.out.ends_with("gekoppelt\n")) << again.out;
            return true;
        },
        shard());
    EXPECT_EQ(kills, 6);  // window and decision: a write, an fsync, a rename each
}

INSTANTIATE_TEST_SUITE_P(ByWriteNumber, KillAtWrite, ::testing::Range(0, kShards), shard_name);
INSTANTIATE_TEST_SUITE_P(ByWriteNumber, KillAtWriteConsole, ::testing::Range(0, kShards),
                         shard_name);

}  // namespace
}  // namespace quorvane::daemon_test
