#include "core/pairing/handlers.hpp"

#include "core/credentials/credential_store.hpp"
#include "core/pairing/control_files.hpp"
#include "core/pairing/json_extraction.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fake_pairing_clock.hpp"
#include "support/pairing_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::pairing {
namespace {

using test_support::TempDir;
using StartEnvelope = protocol::Envelope<payloads::PairingStartPayload>;
using ConfirmEnvelope = protocol::Envelope<payloads::PairingConfirmPayload>;

const std::vector<protocol::Header> kJson{{"Content-Type", "application/json"}};

class PairingHandlers : public ::testing::Test {
protected:
    PairingHandlers()
        : clock_(std::make_shared<test::FakePairingClock>()),
          context_{dir_.path(), *base::Uuid::parse("11111111-2222-4333-8444-555555555555"),
                   std::make_shared<PendingPairingTable>(),
                   credentials::CredentialStore(dir_.path()), clock_} {}

    Result<protocol::Response> start(const std::string& body) {
        auto request = extract_json<StartEnvelope>(kJson, body);
        EXPECT_TRUE(request.value) << request.refusal.body;
        return handle_start(context_, *request.value);
    }

    Result<protocol::Response> confirm(const std::string& body) {
        auto request = extract_json<ConfirmEnvelope>(kJson, body);
        EXPECT_TRUE(request.value) << request.refusal.body;
        return test_support::run(handle_confirm(context_, *request.value));
    }

    // The console's side: the operator's answer appears on the second poll.
    void answer_on_console(const test::PairingClient& client, bool approved) {
        clock_->on_pause = [this, id = client.pairing_id(), approved](int n) {
            if (n == 2) {
                ASSERT_TRUE(write_decision(dir_.path(), *base::Uuid::parse(id), approved));
            }
        };
    }

    // A client that has started and accepted the challenge.
    void started(test::PairingClient& client) {
        auto response = start(client.start_body());
        ASSERT_TRUE(response) << response.error().message();
        ASSERT_EQ(response->status, 200);
        ASSERT_EQ(client.accept_challenge(response->body), "");
    }

    TempDir dir_;
    std::shared_ptr<test::FakePairingClock> clock_;
    PairingContext context_;
};

TEST_F(PairingHandlers, APairingEndsWithAStoredCredentialBothSidesAgreeOn) {
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    test::PairingClient client("iPad \"Küche\"", {"terminal.pty", "made.up", "files.read"});
    started(client);

    auto prompt = read_control_file<PairingPrompt>(dir_.path(), kPromptFileName);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->comparison_code, client.comparison_code());
    EXPECT_EQ(prompt->client_name, "iPad \"Küche\"");
    EXPECT_EQ(prompt->accepted_capabilities,
              (std::vector<std::string>{"files.read", "terminal.pty"}));

    answer_on_console(client, true);
    auto response = confirm(client.confirm_body());
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    ASSERT_EQ(client.accept_complete(response->body), "");

    auto stored = credentials::load_locked(context_.credential_store);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].credential_id.to_string(), client.credential_id());
    EXPECT_EQ((*stored)[0].workspace_system_id.to_string(), client.workspace_system_id());
    EXPECT_EQ((*stored)[0].secret, client.credential_secret_b64());
    EXPECT_EQ((*stored)[0].granted_capabilities, client.accepted());

    auto result = read_control_file<PairingResult>(dir_.path(), kResultFileName);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->paired);
    EXPECT_EQ(result->message, "Kopplung abgeschlossen");
    for (auto name : {kWindowFileName, kPromptFileName, kDecisionFileName}) {
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / name)) << name;
    }
}

TEST_F(PairingHandlers, StartAnswersWithTheFixedListAndFreshValues) {
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    test::PairingClient client("iPad", {});
    auto one = start(client.start_body());
    auto two = start(client.start_body());
    ASSERT_TRUE(one && two);
    const auto p1 = boost::json::parse(one->body).at("payload");
    const auto p2 = boost::json::parse(two->body).at("payload");
    EXPECT_EQ(p1.at("available_capabilities").as_array().size(), 23u);
    EXPECT_EQ(p1.at("available_capabilities").as_array()[0], "accounts.manage");
    EXPECT_EQ(p1.at("agent_version"), "1.0.0");
    EXPECT_NE(p1.at("agent_nonce"), p2.at("agent_nonce"));
    EXPECT_NE(p1.at("agent_ephemeral_public_key"), p2.at("agent_ephemeral_public_key"));
    EXPECT_EQ(negotiate_capabilities({"terminal.pty", "zz.unknown", "files.read"},
                                     kAvailableCapabilities),
              (std::vector<std::string>{"files.read", "terminal.pty"}));
}

TEST(AvailableCapabilities, AreTheTwentyThreeIdsInByteOrder) {
    const std::vector<std::string_view> wire{
        "accounts.manage", "accounts.read",    "desktop.control",  "desktop.view",
        "files.read",      "files.write",      "logs.read",        "network.manage",
        "network.read",    "packages.manage",  "packages.read",    "processes.control",
        "processes.read",  "schedules.manage", "schedules.read",   "services.control",
        "services.read",   "storage.read",     "system.heartbeat", "system.inventory",
        "terminal.pty",    "terminal.root",    "user.context"};
    EXPECT_EQ(
        std::vector<std::string_view>(kAvailableCapabilities.begin(), kAvailableCapabilities.end()),
        wire);
}

TEST_F(PairingHandlers, StartRefusals) {
    test::PairingClient client("iPad", {"files.read"});
    // A malformed payload is refused before the window is looked at.
    EXPECT_EQ(start(test::PairingClient("   ", {}).start_body()).error().kind(),
              PairingErrorKind::InvalidContract);
    EXPECT_EQ(start(test::PairingClient(std::string(81, 'a'), {}).start_body()).error().kind(),
              PairingErrorKind::InvalidContract);
    auto missing = start(client.start_body());
    EXPECT_EQ(missing.error().kind(), PairingErrorKind::ControlFileMissing);

    // 80 two-byte characters: within the rule, beyond what the store holds.
    std::string long_name;
    for (int i = 0; i < 80; ++i) long_name += "\xC3\xA4";
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    auto too_long = start(test::PairingClient(long_name, {}).start_body());
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "contract validation failed: invalid field client_name")
        << too_long.error().message();

    clock_->utc = add_seconds(clock_->utc, kWindowSeconds);  // exactly the expiry
    EXPECT_EQ(start(client.start_body()).error().kind(), PairingErrorKind::WindowClosed);

    TempDir other;
    ASSERT_TRUE(open_window(other.path(), *clock_));
    std::filesystem::remove(dir_.path() / kWindowFileName);
    std::filesystem::create_symlink(other.path() / kWindowFileName, dir_.path() / kWindowFileName);
    auto linked = start(client.start_body());
    EXPECT_EQ(linked.error().message(), "pairing state storage failed: unsafe state path");

    std::filesystem::remove(dir_.path() / kWindowFileName);
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    context_.pending->poison_for_test();
    EXPECT_EQ(start(client.start_body()).error().kind(), PairingErrorKind::StatePoisoned);
}

TEST_F(PairingHandlers, ASecondStartReplacesTheFirst) {
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    test::PairingClient first("first", {});
    test::PairingClient second("second", {});
    started(first);
    started(second);
    auto prompt = read_control_file<PairingPrompt>(dir_.path(), kPromptFileName);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->comparison_code, second.comparison_code());
    EXPECT_EQ(confirm(first.confirm_body()).error().kind(), PairingErrorKind::UnknownPairing);
}

TEST_F(PairingHandlers, ConfirmationRefusalsUseUpThePairing) {
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    test::PairingClient client("iPad", {"files.read", "terminal.pty"});
    started(client);
    std::string wrong_proof(43, 'A');
    wrong_proof += '=';
    using Body = std::function<std::string()>;
    const struct {
        const char* name;
        Body body;
        PairingErrorKind want;
    } cases[] = {
        {"capabilities in another order",
         [&] {
             return client.confirm_body_with(
                 std::nullopt, std::nullopt,
                 std::vector<std::string>{"terminal.pty", "files.read"});
         },
         PairingErrorKind::CapabilityMismatch},
        {"wrong transcript hash",
         [&] { return client.confirm_body_with(wrong_proof, std::nullopt, std::nullopt); },
         PairingErrorKind::TranscriptMismatch},
        {"wrong proof",
         [&] { return client.confirm_body_with(std::nullopt, wrong_proof, std::nullopt); },
         PairingErrorKind::InvalidProof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        started(client);
        EXPECT_EQ(confirm(c.body()).error().kind(), c.want);
        EXPECT_EQ(confirm(client.confirm_body()).error().kind(), PairingErrorKind::UnknownPairing);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / kResultFileName));
}

TEST_F(PairingHandlers, AVersionErrorKeepsThePairing) {
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    test::PairingClient client("iPad", {});
    started(client);
    std::string body = client.confirm_body();
    body.replace(body.find("\"protocol_version\":1"), 20, "\"protocol_version\":2");
    EXPECT_EQ(confirm(body).error().kind(), PairingErrorKind::InvalidContract);
    answer_on_console(client, true);
    EXPECT_TRUE(confirm(client.confirm_body()));
}

TEST_F(PairingHandlers, RejectionAndSilenceAndExpiry) {
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    test::PairingClient rejected("iPad", {});
    started(rejected);
    answer_on_console(rejected, false);
    auto no = confirm(rejected.confirm_body());
    ASSERT_FALSE(no);
    EXPECT_EQ(no.error().kind(), PairingErrorKind::OperatorRejected);
    auto result = read_control_file<PairingResult>(dir_.path(), kResultFileName);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->paired);
    EXPECT_EQ(result->message, "Kopplung abgelehnt");
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / kWindowFileName));
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / kPromptFileName));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / kDecisionFileName));
    EXPECT_TRUE(credentials::load_locked(context_.credential_store)->empty());

    test::PairingClient silent("iPad", {});
    started(silent);
    clock_->on_pause = nullptr;
    clock_->pauses = 0;
    EXPECT_EQ(confirm(silent.confirm_body()).error().kind(), PairingErrorKind::Expired);
    EXPECT_EQ(clock_->pauses, 480);  // 120 s in steps of 250 ms

    test::PairingClient late("iPad", {});
    started(late);
    clock_->utc = add_seconds(clock_->utc, kPendingSeconds);
    EXPECT_EQ(confirm(late.confirm_body()).error().kind(), PairingErrorKind::Expired);
}

TEST_F(PairingHandlers, AnUnwritableResultStillHandsOutTheStoredCredential) {
    ASSERT_TRUE(open_window(dir_.path(), *clock_));
    test::PairingClient client("iPad", {});
    started(client);
    std::filesystem::create_directory(dir_.path() / kResultFileName);
    std::filesystem::create_directory(dir_.path() / kResultFileName / "x");
    answer_on_console(client, true);
    auto response = confirm(client.confirm_body());
    ASSERT_TRUE(response) << response.error().message();
    ASSERT_EQ(client.accept_complete(response->body), "");
    EXPECT_EQ(credentials::load_locked(context_.credential_store)->size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / kDecisionFileName));
}

TEST(JsonExtraction, AnswersInPlainText) {
    using Env = ConfirmEnvelope;
    const struct {
        const char* name;
        std::vector<protocol::Header> headers;
        std::string body;
        std::uint16_t status;
        const char* begins;
    } cases[] = {
        {"no content type",
         {},
         "{}",
         415,
         "Expected request with `Content-Type: application/json`"},
        {"text", {{"content-type", "text/plain"}}, "{}", 415, "Expected request with"},
        {"not JSON", kJson, "{", 400, "Failed to parse the request body as JSON: "},
        {"trailing",
         {{"content-type", "application/json; charset=utf-8"}},
         "{} x",
         400,
         "Failed to parse the request body as JSON: "},
        {"wrong shape",
         {{"content-type", "application/vnd.x+json"}},
         "{}",
         422,
         "Failed to deserialize the JSON body into the target type: "},
        {"member path", kJson,
         R"({"protocol_version":1,"message_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90",)"
         R"("sent_at":"2026-12-15T10:00:00Z","kind":"pairing.confirm","payload":)"
         R"({"pairing_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90","transcript_hash":"",)"
         R"("accepted_capabilities":7,"client_proof":""}})",
         422,
         "Failed to deserialize the JSON body into the target type: "
         "payload.accepted_capabilities: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = extract_json<Env>(c.headers, c.body);
        ASSERT_FALSE(r.value);
        EXPECT_EQ(r.refusal.status, c.status);
        EXPECT_EQ(r.refusal.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(r.refusal.body.starts_with(c.begins)) << r.refusal.body;
    }
}

}  // namespace
}  // namespace quorvane::pairing
