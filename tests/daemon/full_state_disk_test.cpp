// The built agent, mode auto against the relay stand-in, with its state directory on a small file
// system filled to the last byte (a tmpfs, a loop btrfs), in a private mount namespace of the
// test: relayed POSTs are served and their replays refused, also after a restart once space is
// back; telemetry answers over both transports from what the store holds; a revocation that
// cannot be written answers 500, says why in the log and leaves nothing behind.
#include "core/base/base64.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/credentials/credential_store.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_process.hpp"
#include "isolated_network.hpp"
#include "support/eventually.hpp"
#include "support/https_test_client.hpp"
#include "support/private_etc.hpp"
#include "support/relay_stub.hpp"
#include "support/request_signer.hpp"
#include "support/stored_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::text_of;

const std::string kApp = "ios:3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr char kMkfsBtrfs[] = "/usr/sbin/mkfs.btrfs";

// A request envelope stamped `ahead` of the agent's clock.
std::string envelope(const std::string& kind, const std::string& payload_json,
                     std::chrono::seconds ahead = 0s) {
    const auto now = base::DateTime::now();
    return fmt::format(
        R"({{"protocol_version":1,"message_id":"{}","sent_at":"{}","kind":"{}","payload":{}}})",
        base::Uuid::new_v4().to_string(),
        base::format_rfc3339(base::DateTime::from_unix(now.unix_seconds() + ahead.count(),
                                                       now.subsecond_nanoseconds())),
        kind, payload_json);
}

// The app's clock runs this far ahead of the agent's, so that a body it sends is stamped after
// a restart that follows within that time: only its floor can refuse it then (a body stamped
// before the start is refused as stale).
constexpr auto kAppAhead = 45s;

std::string telemetry_query(std::chrono::seconds ahead = 0s) {
    const auto now = base::DateTime::now();
    return envelope(
        "telemetry.query",
        fmt::format(R"({{"from":"{}","to":"{}","limit":100}})",
                    base::format_rfc3339(base::DateTime::from_unix(now.unix_seconds() - 3600, 0)),
                    base::format_rfc3339(base::DateTime::from_unix(now.unix_seconds() + 3600, 0))),
        ahead);
}

// The number of samples in a telemetry listing's body; nothing when it is no listing.
std::optional<std::size_t> samples_in(const std::string& body) {
    boost::system::error_code failed;
    const auto parsed = boost::json::parse(body, failed);
    if (failed || !parsed.is_object()) return std::nullopt;
    const auto* payload = parsed.as_object().if_contains("payload");
    const auto* samples = payload != nullptr && payload->is_object()
                              ? payload->as_object().if_contains("samples")
                              : nullptr;
    if (samples == nullptr || !samples->is_array()) return std::nullopt;
    return samples->as_array().size();
}

struct Answer {
    int status = 0;
    std::string body;
};

// The agent of one run, the relay session it registered and the app behind the relay.
class FullDiskAgent {
public:
    explicit FullDiskAgent(std::string config) : config_(std::move(config)) {}

    // Starts the agent and takes its relay session; empty on success, else what failed.
    std::string start(test_support::RelayStub& stub, test_support::AppPeer& app) {
        agent_.emplace(std::vector<std::string>{"--config", config_, "run"}, EnvChanges{},
                       QUORVANE_TEST_CA_AGENT_BINARY);
        relay_ = stub.accept();
        if (!relay_) return "the agent did not connect to the relay";
        if (auto failed = relay_->authenticate(); !failed.empty()) return failed;
        app.agent_device_id = relay_->device_id();
        return {};
    }

    // One relayed request sealed under a new envelope id; its status and body.
    std::optional<Answer> relayed(const test_support::AppPeer& app, const std::string& plaintext) {
        if (!relay_->send(app.frame(app.seal(plaintext, base::Uuid::new_v4().to_string())))) {
            return std::nullopt;
        }
        auto frame = relay_->receive();
        if (!frame) return std::nullopt;
        auto opened = app.open(boost::json::parse(text_of(*frame, "payload")).as_object());
        if (!opened) return std::nullopt;
        const auto answer = boost::json::parse(*opened).as_object();
        if (!answer.at("statusCode").is_int64()) return std::nullopt;
        const auto body = base::decode_base64(text_of(answer, "body"));
        if (!body) return std::nullopt;
        return Answer{static_cast<int>(answer.at("statusCode").as_int64()),
                      std::string(body->begin(), body->end())};
    }

    // Ends the run with SIGTERM; what it logged.
    std::string stop() {
        agent_->send_signal(SIGTERM);
        const Finished run = agent_->wait();
        EXPECT_EQ(run.status, 0) << run.err;
        agent_.reset();
        relay_.reset();
        return run.err;
    }

private:
    std::string config_;
    std::optional<AgentProcess> agent_;
    std::unique_ptr<test_support::RelayStub::Connection> relay_;
};

// The signed local request the paired app makes over HTTP/2.
std::optional<Answer> local_post(std::uint16_t port, const test_support::RequestSigner& signer,
                                 const std::string& path, const std::string& body) {
    test_support::ClientRequest request{"POST", path, body, {{"content-type", "application/json"}}};
    for (auto& header : signer.sign("POST", path, body, base::DateTime::now())) {
        request.headers.emplace_back(std::move(header.name), std::move(header.value));
    }
    const auto exchanged = test_support::http2_exchange(port, {request});
    if (!exchanged.error.empty() || exchanged.responses.empty()) return std::nullopt;
    return Answer{exchanged.responses[0].status, exchanged.responses[0].body};
}

// The temporary files of state writes left in `state`.
std::vector<std::string> temporary_files(const fs::path& state) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(state)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp")) left.push_back(name);
    }
    return left;
}

// Mounts a small file system at `state` in a mount namespace of this thread's own; empty on
// success, else why it cannot be.
using MountState = std::function<std::string(const fs::path& dir, const fs::path& state)>;

std::string mount_tmpfs(const fs::path&, const fs::path& state) {
    return test_support::mount_private_tmpfs(state, std::uintmax_t{4} << 20);
}

std::string mount_btrfs(const fs::path& dir, const fs::path& state) {
    if (auto why = test_support::enter_private_mounts(); !why.empty()) return why;
    if (!fs::exists("/dev/loop-control") || !fs::exists(kMkfsBtrfs)) {
        return "no loop devices, or no mkfs.btrfs (btrfs-progs) here";
    }
    if (test_support::read_file("/proc/filesystems").find("\tbtrfs\n") == std::string::npos) {
        // The module may be there, not yet loaded.
        test_support::run_quietly({"/usr/sbin/modprobe", "btrfs"});
        if (test_support::read_file("/proc/filesystems").find("\tbtrfs\n") == std::string::npos) {
            return "the kernel has no btrfs";
        }
    }
    const auto image = dir / "btrfs.img";
    test_support::write_file(image, "");
    fs::resize_file(image, std::uintmax_t{128} << 20);
    if (test_support::run_quietly({kMkfsBtrfs, "-q", image.string()}) != 0) {
        return "mkfs.btrfs failed on the image";
    }
    if (test_support::run_quietly(
            {"/usr/bin/mount", "-o", "loop", image.string(), state.string()}) != 0) {
        return "no loop mount of the btrfs image (no free loop device?)";
    }
    ::chmod(state.c_str(), 0700);
    return {};
}

void serve_on_a_full_disk(const MountState& mount_state) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it mounts file systems";
    test_support::TempDir dir;
    const fs::path state = dir / "state";
    fs::create_directories(state);
    if (auto why = mount_state(dir.path(), state); !why.empty()) GTEST_SKIP() << why;
    const test_support::UnmountAtEnd unmount{state};

    // The app, paired for telemetry, through the relay and on the local API.
    test_support::AppPeer app;
    app.app_device_id = kApp;
    const auto signer = test_support::RequestSigner::random();
    app.secret = signer.secret();
    test_support::store_client(credentials::CredentialStore(state), signer, {"system.inventory"},
                               base::DateTime::now(), "relayed app");
    const test_support::TestCa ca(test_support::read_file(QUORVANE_RELAY_TEST_CA));
    test_support::RelayStub stub(ca);
    PortHolder port;
    const std::uint16_t local_port = port.port();
    port.release();
    const std::string config = write_agent_config(
        dir.path(), fmt::format("transport_mode = \"auto\"\nbind_address = \"127.0.0.1\"\n"
                                "port = {}\nrelay_url = \"{}\"\n",
                                local_port, stub.url()));

    FullDiskAgent agent(config);
    ASSERT_EQ(agent.start(stub, app), "");
    // The sampler's first sample is stored; the first relayed POST makes the floor file.
    ASSERT_TRUE(test_support::eventually(
        [&] {
            const auto answer =
                local_post(local_port, signer, "/v1/telemetry/query", telemetry_query());
            return answer && answer->status == 200 && samples_in(answer->body).value_or(0) > 0;
        },
        30s));
    const std::string query = telemetry_query();
    const auto first =
        agent.relayed(app, test_support::relayed_request(base::Uuid::new_v4().to_string(), "POST",
                                                         "/v1/telemetry/query", query));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;

    ASSERT_TRUE(test_support::fill_to_the_last_byte(state / "filler"));

    // A fresh relayed POST is served from the store, and its body relayed again is refused.
    const std::string fresh =
        test_support::relayed_request(base::Uuid::new_v4().to_string(), "POST",
                                      "/v1/telemetry/query", telemetry_query(kAppAhead));
    const auto served = agent.relayed(app, fresh);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200) << served->body;
    EXPECT_GT(samples_in(served->body).value_or(0), 0u) << served->body;
    const auto replayed = agent.relayed(app, fresh);
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->status, 409) << replayed->body;
    EXPECT_NE(replayed->body.find("message_replayed"), std::string::npos) << replayed->body;

    // The local API answers the same query from the store.
    const auto local = local_post(local_port, signer, "/v1/telemetry/query", telemetry_query());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->status, 200) << local->body;
    EXPECT_GT(samples_in(local->body).value_or(0), 0u) << local->body;

    // A revocation cannot be written: 500, the credential kept, nothing left beside it.
    const auto revoked =
        local_post(local_port, signer, "/v1/pairing/revoke", envelope("pairing.revoke", "{}"));
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 500) << revoked->body;
    EXPECT_NE(revoked->body.find("No space left on device"), std::string::npos) << revoked->body;
    EXPECT_EQ(temporary_files(state), std::vector<std::string>{});
    const std::string logged = agent.stop();
    EXPECT_NE(logged.find("ERROR request failed status=500 code=internal_error error=security "
                          "store failed: failed to write state file: No space left on device"),
              std::string::npos)
        << logged;

    // Space is back; after the restart the body is refused still, and a fresh one served.
    fs::remove(state / "filler");
    ASSERT_EQ(agent.start(stub, app), "");
    const auto after = agent.relayed(app, fresh);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 409) << after->body;
    const auto next = agent.relayed(
        app, test_support::relayed_request(base::Uuid::new_v4().to_string(), "POST",
                                           "/v1/telemetry/query", telemetry_query(kAppAhead)));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
    EXPECT_EQ(temporary_files(state), std::vector<std::string>{});
    agent.stop();
}

TEST(FullStateDisk, OnATmpfsRelayedPostsAreServedOnceAndTelemetryAnswers) {
    if (!network_isolated()) GTEST_SKIP() << "no network namespace of its own";
    serve_on_a_full_disk(mount_tmpfs);
}

// btrfs writes every block anew, an overwrite too, unless the file was made to be written in
// place.
TEST(FullStateDisk, OnABtrfsRelayedPostsAreServedOnceAndTelemetryAnswers) {
    if (!network_isolated()) GTEST_SKIP() << "no network namespace of its own";
    serve_on_a_full_disk(mount_btrfs);
}

}  // namespace
}  // namespace quorvane::daemon_test
