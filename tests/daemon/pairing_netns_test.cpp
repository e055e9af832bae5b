// A pairing whose app vanishes from the network while the operator decides: the agent serves in
// this test's own network namespace, the app sits in a namespace of its own behind a veth pair,
// and the app's end of the pair goes down after its confirmation. Nothing closes the connection,
// so only the agent's own watch on its peer can tell. Needs root and ip netns; skips without.
#include "core/credentials/credential_store.hpp"
#include "core/pairing/control_files.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent_process.hpp"
#include "client/http1.hpp"
#include "client/tls_connection.hpp"
#include "isolated_network.hpp"
#include "support/eventually.hpp"
#include "support/https_test_client.hpp"
#include "support/pairing_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Longer than the agent takes to see a silent peer gone (about 30 s: keepalive probes after 15 s,
// or an HTTP/2 PING unanswered for 20 s), with room for a loaded machine.
constexpr std::chrono::seconds kOperatorDelay{45};

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The app's namespace, joined to this process's own by a veth pair: the agent's end here, the
// app's there, each case on a /30 of its own within 198.51.100.0/24.
class AppNamespace {
public:
    explicit AppNamespace(int index)
        : name_("qv-pair-app-" + std::to_string(::getpid()) + "-" + std::to_string(index)),
          agent_device_("qvpair-a" + std::to_string(index)),
          app_device_("qvpair-c" + std::to_string(index)),
          agent_address_("198.51.100." + std::to_string(4 * index + 1)),
          app_address_("198.51.100." + std::to_string(4 * index + 2)) {
        if (!run("ip netns add " + name_)) return;
        created_ = true;
        const std::string app = "ip -n " + name_ + " ";
        ready_ = run("ip link add " + agent_device_ + " type veth peer name " + app_device_ +
                     " netns " + name_) &&
                 run("ip addr add " + agent_address_ + "/30 dev " + agent_device_) &&
                 run(app + "addr add " + app_address_ + "/30 dev " + app_device_) &&
                 run("ip link set " + agent_device_ + " up") && run(app + "link set lo up") &&
                 run(app + "link set " + app_device_ + " up");
    }
    // The pair goes with the namespace.
    ~AppNamespace() {
        if (created_) run("ip netns del " + name_);
    }
    AppNamespace(const AppNamespace&) = delete;
    AppNamespace& operator=(const AppNamespace&) = delete;

    bool ready() const { return ready_; }
    const std::string& agent_address() const { return agent_address_; }

    // Moves the calling thread into the namespace: the sockets it makes from then on are the
    // app's.
    bool enter() const {
        const int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return false;
        const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        return entered;
    }
    // The app's end goes down: nothing it sends or is sent arrives any more, and no reset or
    // close reaches the agent.
    bool vanish() const { return run("ip -n " + name_ + " link set " + app_device_ + " down"); }

private:
    std::string name_, agent_device_, app_device_, agent_address_, app_address_;
    bool created_ = false;
    bool ready_ = false;
};

// Given once by one thread, awaited by another.
class Notice {
public:
    void give() {
        {
            const std::lock_guard lock(mutex_);
            given_ = true;
        }
        changed_.notify_all();
    }
    bool wait(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return given_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool given_ = false;
};

const std::vector<std::pair<std::string, std::string>> kJson{{"content-type", "application/json"}};

// The agent logs its address just before it binds: wait until a connection is taken.
bool wait_for_listener(std::uint16_t port) {
    return test_support::eventually(
        [port] { return test_support::try_loopback_connect(port) == 0; }, std::chrono::seconds(20));
}

// Whether the peer's kernel acknowledged every byte written on `connection`, within 10 s: the
// agent then reads them whatever happens to the network afterwards.
bool all_acknowledged(const client::TlsConnection& connection) {
    const int fd = SSL_get_fd(connection.native_handle());
    return test_support::eventually(
        [fd] {
            int unacknowledged = 0;
            return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        },
        std::chrono::seconds(10));
}

// The old credential: `app` pairs over loopback, the operator answering "j".
void pair_over_loopback(const std::string& config, const fs::path& state, std::uint16_t port,
                        pairing::test::PairingClient& app) {
    std::string app_error = "handshake not run";
    const Finished console = run_console(config, "pair", "j\n", [&] {
        ASSERT_TRUE(wait_for_file(state / "pairing-window.json"));
        const auto started = test_support::http2_exchange(
            port, {{"POST", "/v1/pairing/start", app.start_body(), kJson}});
        ASSERT_EQ(started.error, "");
        ASSERT_EQ(started.responses.at(0).status, 200) << started.responses.at(0).body;
        ASSERT_EQ(app.accept_challenge(started.responses.at(0).body), "");
        const auto confirmed = test_support::http1_exchange(
            port, {{"POST", "/v1/pairing/confirm", app.confirm_body(), kJson}});
        ASSERT_EQ(confirmed.error, "");
        ASSERT_EQ(confirmed.responses.at(0).status, 200) << confirmed.responses.at(0).body;
        app_error = app.accept_complete(confirmed.responses.at(0).body);
    });
    EXPECT_EQ(app_error, "");
    EXPECT_EQ(console.status, 0) << console.err;
}

// From inside the app's namespace: the start, then the confirmation on a connection of its own,
// left in `confirm`; once the agent has the whole confirmation the app's end goes down.
void confirm_and_vanish(const AppNamespace& network, std::uint16_t port, const fs::path& state,
                        pairing::test::PairingClient& app, bool http2,
                        std::optional<client::TlsConnection>& confirm) {
    ASSERT_TRUE(network.enter());
    client::TlsConnection::Options options;
    options.host = network.agent_address();
    options.port = port;
    options.alpn = "http/1.1";
    ASSERT_TRUE(wait_for_file(state / "pairing-window.json"));
    {
        auto start = client::TlsConnection::connect(options);
        ASSERT_TRUE(start) << start.error().message();
        client::Http1Reader reader(*start);
        const auto started = reader.exchange(client::http1_request(
            "POST", options.host, "/v1/pairing/start", {}, app.start_body(), false));
        ASSERT_TRUE(started) << started.error().message();
        ASSERT_EQ(started->status, 200) << started->body;
        ASSERT_EQ(app.accept_challenge(started->body), "");
    }

    options.alpn = http2 ? "h2" : "http/1.1";
    auto connected = client::TlsConnection::connect(options);
    ASSERT_TRUE(connected) << connected.error().message();
    confirm.emplace(std::move(*connected));
    const std::string body = app.confirm_body();
    if (http2) {
        ASSERT_TRUE(confirm->write_all(
            test_support::http2_preface() +
            test_support::http2_headers(1, "POST", "/v1/pairing/confirm",
                                        {{"content-type", "application/json"},
                                         {"content-length", std::to_string(body.size())}},
                                        false) +
            test_support::http2_frame(0x0, 0x1, 1, body) +
            test_support::http2_frame(0x6, 0, 0, std::string(8, 'p'))));
        // The ping's answer shows the request read and its handler started.
        std::string received;
        bool acknowledged = false;
        while (!acknowledged) {
            char buffer[16384];
            const auto n = confirm->read_some(buffer, sizeof buffer);
            ASSERT_TRUE(n && *n > 0);
            received.append(buffer, *n);
            for (const auto& frame : test_support::take_http2_frames(received)) {
                acknowledged = acknowledged || (frame.type == 0x6 && (frame.flags & 1));
            }
        }
    } else {
        ASSERT_TRUE(confirm->write_all(
            client::http1_request("POST", options.host, "/v1/pairing/confirm", {}, body, true)));
        ASSERT_TRUE(all_acknowledged(*confirm));
    }
    ASSERT_TRUE(network.vanish());
}

// One case: an earlier pairing of the app, then a new one whose app vanishes after its
// confirmation; the operator answers "j" kOperatorDelay later.
void abandon_after_vanishing(const AppNamespace& network, bool http2) {
    TempDir dir;
    PortHolder port;
    port.release();  // the agent takes it next
    // Every address of this namespace: loopback for the first pairing, the veth for the app.
    const std::string config = write_agent_config(
        dir.path(), "transport_mode = \"local_only\"\nbind_address = \"0.0.0.0\"\nport = " +
                        std::to_string(port.port()) + "\n");
    AgentProcess agent({"--config", config, "run"});
    agent.read_stderr_until("local HTTPS transport listening");
    ASSERT_TRUE(wait_for_listener(port.port()));
    const fs::path state = dir / "state";

    pairing::test::PairingClient before("Tablet im Flur", {"system.heartbeat"});
    pair_over_loopback(config, state, port.port(), before);
    const auto old = credentials::read_store(state);
    ASSERT_TRUE(old);
    ASSERT_EQ(old->size(), 1u);
    ASSERT_EQ(old->front().credential_id.to_string(), before.credential_id());

    pairing::test::PairingClient app("Tablet im Flur", {"system.heartbeat", "files.read"},
                                     before.workspace_system_id());
    Notice gone;
    std::atomic<bool> ended{false};
    const Finished console = run_console(
        config, "pair", "j\n",
        [&] {
            // The app stays, silent, its connection open, until the console has ended.
            std::optional<client::TlsConnection> confirm;
            confirm_and_vanish(network, port.port(), state, app, http2, confirm);
            gone.give();
            ended.wait(false);
        },
        [&] {
            ASSERT_TRUE(gone.wait(std::chrono::seconds(120)));
            std::this_thread::sleep_for(kOperatorDelay);  // paces the operator, who answers late
            EXPECT_TRUE(fs::exists(state / "pairing-result.json"))
                << "the agent had not given up on the vanished app by the answer";
        },
        {}, &ended);
    EXPECT_EQ(console.status, 1);
    EXPECT_EQ(console.err, "Error: Kopplung abgebrochen: der Client hat die Verbindung getrennt\n");
    const auto result =
        pairing::read_control_file<pairing::PairingResult>(state, "pairing-result.json");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->paired);
    EXPECT_EQ(result->message, "Kopplung abgebrochen: der Client hat die Verbindung getrennt");
    // Nothing new, and the old credential of the same app not replaced.
    const auto stored = credentials::read_store(state);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_TRUE(stored->front() == old->front()) << stored->front().credential_id.to_string();

    agent.send_signal(SIGTERM);
    EXPECT_EQ(agent.wait().status, 0);
}

using PairingAcrossNamespaces = ServingAgentTest;

TEST_F(PairingAcrossNamespaces, AConfirmationWhoseClientVanishedIsAbandoned) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    const struct {
        const char* name;
        bool http2;
    } cases[] = {{"HTTP/2", true}, {"HTTP/1.1", false}};
    std::vector<std::unique_ptr<AppNamespace>> networks;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        networks.push_back(std::make_unique<AppNamespace>(static_cast<int>(i)));
        if (!networks.back()->ready()) GTEST_SKIP() << "ip netns is not allowed here";
    }
    // Side by side, each with its own agent and namespace, so the operator's wait is waited once.
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        runs.emplace_back([&, i] {
            SCOPED_TRACE(cases[i].name);
            abandon_after_vanishing(*networks[i], cases[i].http2);
        });
    }
    for (auto& each : runs) each.join();
}

}  // namespace
}  // namespace quorvane::daemon_test
