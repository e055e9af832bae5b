#include "client/pairing_flow.hpp"

#include "core/credentials/credential_store.hpp"
#include "core/pairing/control_files.hpp"
#include "core/pairing/handlers.hpp"
#include "core/pairing/json_extraction.hpp"

#include <gtest/gtest.h>

#include "pairing/fake_pairing_clock.hpp"
#include "support/test_support.hpp"

namespace quorvane::client {
namespace {

using StartEnvelope = protocol::Envelope<payloads::PairingStartPayload>;
using ConfirmEnvelope = protocol::Envelope<payloads::PairingConfirmPayload>;

const std::vector<protocol::Header> kJson{{"content-type", "application/json"}};

// The client's flow against the agent's two pairing handlers, with the operator's answer
// written as the console writes it.
class ClientPairingFlow : public ::testing::Test {
protected:
    ClientPairingFlow()
        : clock_(std::make_shared<pairing::test::FakePairingClock>()),
          context_{dir_.path(), base::Uuid::new_v4(),
                   std::make_shared<pairing::PendingPairingTable>(),
                   credentials::CredentialStore(dir_.path()), clock_} {}

    // Starts, and has the operator answer on the first poll of the confirmation; returns the
    // confirmation's answer.
    protocol::Response pair(PairingFlow& flow, bool approved) {
        EXPECT_TRUE(pairing::open_window(dir_.path(), *clock_));
        auto start = pairing::extract_json<StartEnvelope>(kJson, flow.start_body());
        EXPECT_TRUE(start.value) << start.refusal.body;
        auto challenge = pairing::handle_start(context_, *start.value);
        if (!challenge) {
            ADD_FAILURE() << challenge.error().message();
            return {};
        }
        EXPECT_EQ(challenge->status, 200);
        auto accepted = flow.accept_challenge(challenge->body);
        EXPECT_TRUE(accepted) << accepted.error().message();

        auto prompt = pairing::read_control_file<pairing::PairingPrompt>(dir_.path(),
                                                                         pairing::kPromptFileName);
        EXPECT_TRUE(prompt);
        if (prompt) {
            EXPECT_EQ(prompt->comparison_code, flow.comparison_code());
        }
        clock_->on_pause = [this, id = prompt ? prompt->pairing_id : base::Uuid{}, approved](int) {
            ASSERT_TRUE(pairing::write_decision(dir_.path(), id, approved));
        };
        auto confirm = pairing::extract_json<ConfirmEnvelope>(kJson, flow.confirm_body());
        EXPECT_TRUE(confirm.value) << confirm.refusal.body;
        auto complete = test_support::run(pairing::handle_confirm(context_, *confirm.value));
        EXPECT_TRUE(complete) << complete.error().message();
        return complete ? *complete : protocol::Response{};
    }

    test_support::TempDir dir_;
    std::shared_ptr<pairing::test::FakePairingClock> clock_;
    pairing::PairingContext context_;
};

TEST_F(ClientPairingFlow, ApprovedPairingGivesTheCredentialTheAgentStored) {
    auto flow =
        PairingFlow::begin("try client", {"system.inventory", "made.up", "system.heartbeat"});
    ASSERT_TRUE(flow);
    const auto answer = pair(*flow, true);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(flow->accepted(), (std::vector<std::string>{"system.heartbeat", "system.inventory"}));

    auto paired = flow->accept_complete(answer.body);
    ASSERT_TRUE(paired) << paired.error().message();
    auto stored = credentials::load_locked(context_.credential_store);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(paired->credential_id, (*stored)[0].credential_id);
    EXPECT_EQ(paired->secret, (*stored)[0].secret);
    EXPECT_EQ(paired->granted_capabilities, (*stored)[0].granted_capabilities);
    EXPECT_EQ(paired->device_id, context_.device_id);
}

TEST_F(ClientPairingFlow, RefusesACompletionItCannotTrust) {
    auto flow = PairingFlow::begin("try client", {"system.heartbeat"});
    ASSERT_TRUE(flow);
    const auto answer = pair(*flow, true);
    ASSERT_EQ(answer.status, 200) << answer.body;

    // Another agent's proof, another pairing's id, another kind: each is refused.
    auto other = PairingFlow::begin("try client", {"system.heartbeat"});
    ASSERT_TRUE(other);
    const auto proof_at = answer.body.find("\"agent_proof\":\"") + 15;
    std::string wrong_proof = answer.body;
    wrong_proof[proof_at] = wrong_proof[proof_at] == 'A' ? 'B' : 'A';
    std::string wrong_kind = answer.body;
    wrong_kind.replace(wrong_kind.find("pairing.complete"), 16, "pairing.challenge");
    for (const auto* body : {&wrong_proof, &wrong_kind}) {
        auto paired = flow->accept_complete(*body);
        ASSERT_FALSE(paired);
        EXPECT_EQ(paired.error(), ClientErrorKind::Pairing);
    }
    auto foreign = other->accept_complete(answer.body);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), ClientErrorKind::Pairing);
}

}  // namespace
}  // namespace quorvane::client
