#include "core/relay/relayed_frame.hpp"

#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::relay {
namespace {

const std::string kAgent = "linux:6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const std::string kApp = "ios:3f2504e0-4f89-41d3-9a0c-0305e82c3301";

pairing::Bytes32 secret_bytes() {
    pairing::Bytes32 out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(0x42 + i);
    return out;
}

std::string request_text(std::string path = "/v1/heartbeat") {
    return R"({"version":1,"requestID":"7c9e6679-7425-40de-944b-e07fc1f90ae7","method":"POST",)"
           R"("path":")" +
           path + R"(","body":"e30="})";
}

class OpenRelayedRequest : public ::testing::Test {
protected:
    void SetUp() override {
        credentials::StoredCredential c;
        c.credential_id = base::Uuid::new_v4();
        c.workspace_system_id = base::Uuid::new_v4();
        c.client_name = "ipad";
        c.secret = base::encode_base64(secret_bytes());
        ASSERT_TRUE(credentials::insert(store_, c));
    }

    // A frame as the app sends it through the relay.
    RelayMessage frame(const std::string& plaintext = request_text()) const {
        auto sealed = seal_envelope(pairing::as_bytes(plaintext), secret_bytes(), kApp, kAgent);
        RelayMessage m;
        m.id = base::Uuid::new_v4();
        m.kind = "encrypted";
        m.device_id = kApp;
        m.recipient_device_id = kAgent;
        m.payload = write_envelope(*sealed);
        return m;
    }

    Result<OpenedRequest> open(const RelayMessage& m) {
        return open_relayed_request(m, kAgent, store_, guard_);
    }

    test_support::TempDir dir_;
    credentials::CredentialStore store_{dir_.path()};
    RelayReplayGuard guard_;
};

TEST_F(OpenRelayedRequest, OpensAGenuineRequestOnce) {
    const RelayMessage m = frame();
    auto opened = open(m);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->request.path, "/v1/heartbeat");
    EXPECT_EQ(opened->credential.client_name, "ipad");
    EXPECT_EQ(guard_.size(), 1u);
    // The same envelope again, in a fresh frame: refused without an answer.
    RelayMessage again = m;
    again.id = base::Uuid::new_v4();
    EXPECT_EQ(open(again).error(), RelayErrorKind::InvalidMessage);
}

TEST_F(OpenRelayedRequest, RefusesInconsistentFrames) {
    using enum RelayErrorKind;
    const struct {
        const char* name;
        std::function<void(RelayMessage&)> change;
        RelayErrorKind want;
    } cases[] = {
        {"no payload", [](RelayMessage& m) { m.payload.reset(); }, InvalidMessage},
        {"payload not an envelope", [](RelayMessage& m) { m.payload = "{}"; }, Json},
        {"envelope version 2",
         [](RelayMessage& m) {
             auto e = *read_envelope(*m.payload);
             e.version = 2;
             m.payload = write_envelope(e);
         },
         InvalidMessage},
        {"envelope for another agent",
         [](RelayMessage& m) {
             auto e = *read_envelope(*m.payload);
             e.recipient_device_id = "linux:other";
             m.payload = write_envelope(e);
         },
         InvalidMessage},
        {"frame device id missing", [](RelayMessage& m) { m.device_id.reset(); }, InvalidMessage},
        {"frame device id of another sender", [](RelayMessage& m) { m.device_id = "ios:x"; },
         InvalidMessage},
        {"frame recipient missing", [](RelayMessage& m) { m.recipient_device_id.reset(); },
         InvalidMessage},
        {"frame recipient another agent",
         [](RelayMessage& m) { m.recipient_device_id = "linux:other"; }, InvalidMessage},
        {"unknown key id",
         [](RelayMessage& m) {
             auto e = *read_envelope(*m.payload);
             e.key_id = relay_key_id(pairing::Bytes32{});
             m.payload = write_envelope(e);
         },
         UnknownCredential},
        {"tag altered",
         [](RelayMessage& m) {
             auto e = *read_envelope(*m.payload);
             e.tag[0] = e.tag[0] == 'A' ? 'B' : 'A';
             m.payload = write_envelope(e);
         },
         Cryptography},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayMessage m = frame();
        c.change(m);
        auto opened = open(m);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), c.want);
    }
    // Nothing that failed before opening entered the guard.
    EXPECT_EQ(guard_.size(), 0u);
}

TEST_F(OpenRelayedRequest, AForgedCopyCannotBurnTheGenuineId) {
    const RelayMessage genuine = frame();
    RelayMessage forged = genuine;
    auto e = *read_envelope(*forged.payload);
    e.ciphertext = base::encode_base64(std::string(8, 'f'));
    forged.payload = write_envelope(e);
    EXPECT_EQ(open(forged).error(), RelayErrorKind::Cryptography);
    EXPECT_TRUE(open(genuine));
}

TEST_F(OpenRelayedRequest, AnOpenedButInvalidRequestStaysRemembered) {
    const RelayMessage m = frame(request_text("/v1/../x"));
    EXPECT_EQ(open(m).error(), RelayErrorKind::InvalidRequest);
    EXPECT_EQ(guard_.size(), 1u);
    EXPECT_EQ(open(m).error(), RelayErrorKind::InvalidMessage);
}

TEST_F(OpenRelayedRequest, AnUnreadableStoreIsAStoreError) {
    test_support::write_file(dir_ / "credentials.json", "[");
    EXPECT_EQ(open(frame()).error(), RelayErrorKind::Store);
}

TEST_F(OpenRelayedRequest, AnswerFrameIsSealedToTheRequester) {
    auto opened = open(frame());
    ASSERT_TRUE(opened);
    const auto answers = response_payloads(opened->request.request_id, DispatchResult{200, "{}"});
    auto a = answer_frame(answers[0], *opened, kAgent, "token-9");
    auto b = answer_frame(answers[0], *opened, kAgent, "token-9");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->kind, "encrypted");
    EXPECT_EQ(a->device_id, kAgent);
    EXPECT_EQ(a->recipient_device_id, kApp);
    EXPECT_EQ(a->session_id, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
    EXPECT_EQ(a->auth_token, "token-9");
    EXPECT_NE(a->id, b->id);
    auto envelope = read_envelope(*a->payload);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->key_id, opened->envelope.key_id);
    EXPECT_NE(envelope->message_id, read_envelope(*b->payload)->message_id);
    // The app opens it with the pairing secret.
    auto plaintext = decrypt_envelope(*envelope, secret_bytes());
    ASSERT_TRUE(plaintext);
    EXPECT_EQ(*plaintext, json::write(answers[0]));
    EXPECT_TRUE(encode_message(*a));
}

TEST_F(OpenRelayedRequest, AFullPieceFitsInOneFrame) {
    auto opened = open(frame());
    ASSERT_TRUE(opened);
    const auto answers = response_payloads(opened->request.request_id,
                                           DispatchResult{200, std::string(1'048'576, '\xff')});
    ASSERT_EQ(answers.size(), 2u);
    auto piece = answer_frame(answers[0], *opened, kAgent, std::string(64, 't'));
    ASSERT_TRUE(piece);
    auto text = encode_message(*piece);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_LT(text->size(), kMaxFrameBytes);
}

}  // namespace
}  // namespace quorvane::relay
