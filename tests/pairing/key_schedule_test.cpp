#include "core/pairing/key_schedule.hpp"

#include "core/base/base64.hpp"
#include "core/pairing/protocol_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::pairing {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

Bytes32 hex32(std::string_view text) {
    Bytes32 out{};
    const auto bytes = hex(text);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

TEST(ProtocolLabels, HaveTheirProtocolLengths) {
    const struct {
        std::string_view label;
        std::size_t length;
    } cases[] = {
        {kPairingKeyInfoLabel, 22}, {kComparisonCodeLabel, 3},  {kClientProofLabel, 6},
        {kAgentProofLabel, 5},      {kCredentialInfoLabel, 28}, {kRelayKeyIdLabel, 24},
        {kRelaySessionLabel, 32},   {kRelayProofKeyLabel, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.label.size(), c.length);
    }
}

TEST(HmacSha256, MatchesRfc4231) {
    const struct {
        std::vector<std::uint8_t> key;
        std::string data;
        const char* want;
    } cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {{'J', 'e', 'f', 'e'},
         "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<std::uint8_t>(131, 0xaa),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(to_hex(hmac_sha256(c.key, as_bytes(c.data))), c.want);
    }
}

TEST(Hkdf, MatchesRfc5869FirstBlock) {
    // Test case 1: the extract step is HMAC keyed with the salt; the first expand block is the
    // first 32 bytes of the output key material.
    const auto ikm = std::vector<std::uint8_t>(22, 0x0b);
    const auto salt = hex("000102030405060708090a0b0c");
    const auto info = hex("f0f1f2f3f4f5f6f7f8f9");
    const Bytes32 prk = hmac_sha256(salt, ikm);
    EXPECT_EQ(to_hex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    EXPECT_EQ(to_hex(hkdf_expand32(Secret32(prk), info).bytes()),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
    // With a 32-byte input key the extract is the same HMAC.
    const Secret32 key(hex32("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"));
    EXPECT_EQ(hkdf_extract(salt, key).bytes(), hmac_sha256(salt, key.bytes()));
}

TEST(X25519, MatchesRfc7748) {
    const Secret32 alice(hex32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const Secret32 bob(hex32("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    auto alice_public = x25519_public_key(alice);
    auto bob_public = x25519_public_key(bob);
    ASSERT_TRUE(alice_public && bob_public);
    EXPECT_EQ(to_hex(*alice_public),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(*bob_public),
              "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    auto one = x25519(alice, *bob_public);
    auto two = x25519(bob, *alice_public);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(to_hex(one->bytes()),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(one->bytes(), two->bytes());
}

TEST(X25519, RefusesALowOrderPeerKey) {
    const Secret32 alice(hex32("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    auto shared = x25519(alice, Bytes32{});  // the all-zero point has order one
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().kind(), PairingErrorKind::KeyDerivation);
}

TEST(ComparisonCode, TakesFourBytesModuloAMillion) {
    const struct {
        std::array<std::uint8_t, 4> head;
        const char* want;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x07}, "000007"},
        {{0x00, 0x0F, 0x42, 0x3F}, "999999"},
        {{0x00, 0x0F, 0x42, 0x40}, "000000"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        Bytes32 tag{};
        tag.fill(0xAB);
        std::copy(c.head.begin(), c.head.end(), tag.begin());
        EXPECT_EQ(comparison_code_of_tag(tag), c.want);
    }
}

TEST(PairingKey, PutsTheClientNonceFirst) {
    const Secret32 shared(
        hex32("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
    std::vector<std::uint8_t> salt(64, 0x11);
    std::fill(salt.begin() + 32, salt.end(), 0x22);
    std::vector<std::uint8_t> swapped(64, 0x22);
    std::fill(swapped.begin() + 32, swapped.end(), 0x11);
    const auto key = derive_pairing_key(shared, salt);
    EXPECT_EQ(key.bytes(), hkdf_expand32(Secret32(hmac_sha256(salt, shared.bytes())),
                                         as_bytes("quorvane-pairing-key-1"))
                               .bytes());
    EXPECT_NE(key.bytes(), derive_pairing_key(shared, swapped).bytes());
}

TEST(ClientProof, IsCheckedExactly) {
    const Secret32 key(hex32("0101010101010101010101010101010101010101010101010101010101010101"));
    const Bytes32 hash = hex32("0202020202020202020202020202020202020202020202020202020202020202");
    Bytes32 proof = hmac_sha256(key.bytes(), [&] {
        std::vector<std::uint8_t> data{'c', 'l', 'i', 'e', 'n', 't'};
        data.insert(data.end(), hash.begin(), hash.end());
        return data;
    }());
    EXPECT_TRUE(verify_client_proof(key, hash, base::encode_base64(proof)));

    Bytes32 flipped = proof;
    flipped[17] ^= 0x04;
    const std::vector<std::uint8_t> short_proof(proof.begin(), proof.end() - 1);
    std::vector<std::uint8_t> long_proof(proof.begin(), proof.end());
    long_proof.push_back(0);
    std::string unpadded = base::encode_base64(proof);
    unpadded.pop_back();
    std::string odd_bits = base::encode_base64(proof);
    // The last symbol carries two unused bits, zero in the encoder's output: set the lowest.
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    odd_bits[42] = kAlphabet[kAlphabet.find(odd_bits[42]) | 1];
    const struct {
        const char* name;
        std::string text;
        PairingErrorKind want;
    } cases[] = {
        {"one bit off", base::encode_base64(flipped), PairingErrorKind::InvalidProof},
        {"31 bytes", base::encode_base64(short_proof), PairingErrorKind::InvalidLength},
        {"33 bytes", base::encode_base64(long_proof), PairingErrorKind::InvalidLength},
        {"missing padding", unpadded, PairingErrorKind::InvalidBase64},
        {"non-zero unused bits", odd_bits, PairingErrorKind::InvalidBase64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_client_proof(key, hash, c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.want);
    }
}

payloads::PairingStartPayload sample_start() {
    payloads::PairingStartPayload start;
    start.pairing_id = *base::Uuid::parse("6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90");
    start.workspace_system_id = *base::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    start.client_name = "iPad \"Kü\\che\"";
    start.client_ephemeral_public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    start.client_nonce = "EREREREREREREREREREREREREREREREREREREREREQ=";
    start.requested_capabilities = {"terminal.pty", "made.up", "files.read"};
    return start;
}

payloads::PairingChallengePayload sample_challenge() {
    payloads::PairingChallengePayload challenge;
    challenge.pairing_id = *base::Uuid::parse("6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90");
    challenge.device_id = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
    challenge.agent_ephemeral_public_key = "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=";
    challenge.agent_nonce = "MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM=";
    challenge.agent_version = "1.0.0";
    challenge.available_capabilities = {"files.read", "terminal.pty"};
    return challenge;
}

TEST(Transcript, IsTheCanonicalTextOfTwelveMembers) {
    auto text = transcript_text(sample_start(), sample_challenge(), {"files.read", "terminal.pty"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"accepted_capabilities":["files.read","terminal.pty"],)"
              R"("agent_ephemeral_public_key":"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=",)"
              R"("agent_nonce":"MzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzM=",)"
              R"("agent_version":"1.0.0","available_capabilities":["files.read","terminal.pty"],)"
              R"("client_ephemeral_public_key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",)"
              R"("client_name":"iPad \"Kü\\che\"",)"
              R"("client_nonce":"EREREREREREREREREREREREREREREREREREREREREQ=",)"
              R"("device_id":"11111111-2222-4333-8444-555555555555",)"
              R"("pairing_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90",)"
              R"("requested_capabilities":["terminal.pty","made.up","files.read"],)"
              R"("workspace_system_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"})");
    auto hash = transcript_hash(sample_start(), sample_challenge(), {"files.read", "terminal.pty"});
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, sha256(as_bytes(*text)));
}

TEST(Transcript, DistinguishesUnicodeNormalisationAndEmptyLists) {
    auto composed = sample_start();
    composed.client_name = "Caf\xC3\xA9";  // U+00E9
    auto decomposed = sample_start();
    decomposed.client_name = "Cafe\xCC\x81";  // e and U+0301
    EXPECT_NE(*transcript_hash(composed, sample_challenge(), {}),
              *transcript_hash(decomposed, sample_challenge(), {}));

    auto empty = sample_start();
    empty.requested_capabilities.clear();
    auto text = transcript_text(empty, sample_challenge(), {});
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("accepted_capabilities":[],)"), std::string::npos);
    EXPECT_NE(text->find(R"("requested_capabilities":[],)"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::pairing
