#include "core/relay/authentication.hpp"

#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/openssl_reference.hpp"

namespace quorvane::relay {
namespace {

namespace ref = test_support::reference;

constexpr std::string_view kDeviceId = "linux:6ba7b810-9dad-41d1-80b4-00c04fd430c8";
constexpr std::int64_t kNow = 1'760'000'000'000;

ref::Bytes filled(std::uint8_t first) {
    ref::Bytes out(32);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

pairing::Secret32 secret_of(const ref::Bytes& bytes) {
    pairing::Bytes32 raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return pairing::Secret32(raw);
}

const ref::Bytes kIdentity = filled(0x11);
const ref::Bytes kServerSecret = filled(0x80);

RelayAuthenticationChallenge challenge() {
    RelayAuthenticationChallenge c;
    c.version = 1;
    c.challenge_id = *base::Uuid::parse("9A3C1E2B-7F60-4D8A-9B1C-2E3F4A5B6C7D");
    c.nonce = base::encode_base64(std::string_view("relay-nonce-0123"));
    c.server_ephemeral_public_key = base::encode_base64(ref::x25519_public(kServerSecret));
    c.expires_at_milliseconds = kNow;
    return c;
}

// The proof as the relay computes it, from its own ephemeral secret.
std::string relay_side_proof(const RelayAuthenticationChallenge& c, std::string_view identity) {
    const auto nonce = *base::decode_base64(c.nonce);
    const ref::Bytes shared = ref::x25519_shared(kServerSecret, ref::x25519_public(kIdentity));
    const ref::Bytes key = ref::hkdf_sha256(nonce, shared, ref::kRelayProofLabel);
    const std::string transcript = "1\n" + c.challenge_id.to_string() + "\n" + c.nonce + "\n" +
                                   std::string(kDeviceId) + "\nagent\n" + std::string(identity) +
                                   "\n" + c.server_ephemeral_public_key;
    return base::encode_base64(ref::hmac_sha256(key, transcript));
}

TEST(IdentityPublicKey, IsTheX25519PublicKeyInBase64) {
    const auto key = identity_public_key(secret_of(kIdentity));
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->size(), 44u);
    EXPECT_EQ(*key, base::encode_base64(ref::x25519_public(kIdentity)));
}

TEST(AuthenticationProof, MatchesTheRelaySideComputation) {
    const auto c = challenge();
    auto response = authentication_proof(c, kDeviceId, secret_of(kIdentity), kNow);
    ASSERT_TRUE(response) << response.error().message();
    const std::string identity = base::encode_base64(ref::x25519_public(kIdentity));
    EXPECT_EQ(response->proof, relay_side_proof(c, identity));
    EXPECT_EQ(response->proof.size(), 44u);
    EXPECT_EQ(response->identity_public_key, identity);
    EXPECT_EQ(response->device_id, kDeviceId);
    EXPECT_EQ(response->role, "agent");
    EXPECT_EQ(response->version, 1);
    // The challenge id goes back lower-case hyphenated, whatever form the relay wrote.
    EXPECT_EQ(write_authentication_response(*response),
              R"({"version":1,"challengeID":"9a3c1e2b-7f60-4d8a-9b1c-2e3f4a5b6c7d",)"
              R"("deviceID":")" +
                  std::string(kDeviceId) + R"(","role":"agent","identityPublicKey":")" + identity +
                  R"(","proof":")" + response->proof + R"("})");
    // Deterministic for fixed inputs.
    EXPECT_EQ(authentication_proof(c, kDeviceId, secret_of(kIdentity), kNow)->proof,
              response->proof);
}

TEST(AuthenticationProof, AcceptsAnyCanonicalNonceLength) {
    for (std::string_view nonce :
         {"", "AA==", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj"}) {
        SCOPED_TRACE(nonce);
        auto c = challenge();
        c.nonce = std::string(nonce);
        auto response = authentication_proof(c, kDeviceId, secret_of(kIdentity), kNow);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->proof,
                  relay_side_proof(c, base::encode_base64(ref::x25519_public(kIdentity))));
    }
}

TEST(AuthenticationProof, RefusesBadChallenges) {
    const struct {
        const char* name;
        void (*change)(RelayAuthenticationChallenge&);
    } cases[] = {
        {"version 2", [](RelayAuthenticationChallenge& c) { c.version = 2; }},
        {"version 0", [](RelayAuthenticationChallenge& c) { c.version = 0; }},
        {"expired a millisecond ago",
         [](RelayAuthenticationChallenge& c) { c.expires_at_milliseconds = kNow - 1; }},
        {"server key of 31 bytes",
         [](RelayAuthenticationChallenge& c) {
             c.server_ephemeral_public_key = base::encode_base64(std::string(31, 'k'));
         }},
        {"server key of 33 bytes",
         [](RelayAuthenticationChallenge& c) {
             c.server_ephemeral_public_key = base::encode_base64(std::string(33, 'k'));
         }},
        {"server key not canonical",
         [](RelayAuthenticationChallenge& c) { c.server_ephemeral_public_key.back() = 'x'; }},
        {"server key all zero (low order)",
         [](RelayAuthenticationChallenge& c) {
             c.server_ephemeral_public_key = base::encode_base64(std::string(32, '\0'));
         }},
        {"nonce without padding", [](RelayAuthenticationChallenge& c) { c.nonce = "AA"; }},
        {"nonce with white space", [](RelayAuthenticationChallenge& c) { c.nonce = "AA==\n"; }},
        {"nonce with unused bits set", [](RelayAuthenticationChallenge& c) { c.nonce = "AB=="; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = challenge();
        c.change(changed);
        auto response = authentication_proof(changed, kDeviceId, secret_of(kIdentity), kNow);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message(), "relay message is invalid");
    }
}

TEST(AuthenticationPayloads, RequestIsWrittenCompactlyInOrder) {
    RelayAuthenticationRequest request;
    request.device_id = "linux:x";
    request.identity_public_key = "KEY=";
    EXPECT_EQ(write_authentication_request(request),
              R"({"version":1,"deviceID":"linux:x","role":"agent","identityPublicKey":"KEY="})");
}

TEST(AuthenticationPayloads, ReadsTheRelayPayloads) {
    auto c = read_authentication_challenge(
        " {\"nonce\":\"\",\"version\":1,\"extra\":true,"
        "\"challengeID\":\"{9A3C1E2B-7F60-4D8A-9B1C-2E3F4A5B6C7D}\","
        "\"serverEphemeralPublicKey\":\"k\",\"expiresAtMilliseconds\":-5}\n");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->challenge_id.to_string(), "9a3c1e2b-7f60-4d8a-9b1c-2e3f4a5b6c7d");
    EXPECT_EQ(c->expires_at_milliseconds, -5);
    auto a = read_authentication_accepted(
        R"({"version":1,"token":"tok","expiresAtMilliseconds":9223372036854775807})");
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->token, "tok");
}

TEST(AuthenticationPayloads, RefusesUnreadablePayloads) {
    const std::string rest =
        R"("challengeID":"9a3c1e2b-7f60-4d8a-9b1c-2e3f4a5b6c7d","nonce":"","serverEphemeralPublicKey":"k","expiresAtMilliseconds":1)";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"version 256", R"({"version":256,)" + rest + "}"},
        {"version -1", R"({"version":-1,)" + rest + "}"},
        {"missing version", "{" + rest + "}"},
        {"repeated member", R"({"version":1,"version":1,)" + rest + "}"},
        {"repeated unknown member", R"({"version":1,"x":1,"x":2,)" + rest + "}"},
        {"expiry past 64 bits", R"({"version":1,)" + rest + "0000000000000000000}"},
        {"array form", R"([1,"9a3c1e2b-7f60-4d8a-9b1c-2e3f4a5b6c7d","","k",1])"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto challenge = read_authentication_challenge(c.text);
        ASSERT_FALSE(challenge);
        EXPECT_EQ(challenge.error().kind(), RelayErrorKind::Json);
    }
    EXPECT_EQ(read_authentication_accepted(R"({"version":1,"token":"t"})").error().kind(),
              RelayErrorKind::Json);
}

}  // namespace
}  // namespace quorvane::relay
