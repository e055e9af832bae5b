/*
 * Checks that the four pairing records, start, challenge, confirm and complete, are read from JSON
 * and written back without change. The first test builds one full text for each record and expects
 * it back byte for byte. The second reads the confirmation in its array form and with its
 * capability list missing or null. The texts are assembled from literals around one shared key
 * string, so quotes and commas at the seams belong to the JSON.
 */
#include "core/payloads/pairing_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

// The same text fills the key, nonce, hash and proof members in the tests below.
constexpr std::string_view kKey = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=";

TEST(PairingPayloads, RoundTrips) {
    // A std::string copy is needed because the texts are joined with plus, which a string_view
    // does not offer for literals.
    const std::string key(kKey);
    // Adjacent raw literals merge before plus is applied, so the first operand is one long
    // literal. The client name holds escaped quotes, which must be escaped again on writing.
    const std::string start = R"({"pairing_id":"11111111-2222-4333-8444-555555555555",)"
                              R"("workspace_system_id":"66666666-7777-4888-9999-aaaaaaaaaaaa",)"
                              R"("client_name":"iPad \"Pro\"","client_ephemeral_public_key":")" +
                              key + R"(","client_nonce":")" + key +
                              R"(","requested_capabilities":["files.read","terminal.pty"]})";
    EXPECT_EQ(rewritten<PairingStartPayload>(start), start);
    // The empty capability list must be written as an empty array and not be left out.
    const std::string challenge =
        R"({"pairing_id":"11111111-2222-4333-8444-555555555555",)"
        R"("device_id":"66666666-7777-4888-9999-aaaaaaaaaaaa","agent_ephemeral_public_key":")" +
        key + R"(","agent_nonce":")" + key +
        R"(","agent_version":"1.0.0","available_capabilities":[]})";
    EXPECT_EQ(rewritten<PairingChallengePayload>(challenge), challenge);
    const std::string confirm = R"({"pairing_id":"11111111-2222-4333-8444-555555555555",)"
                                R"("transcript_hash":")" +
                                key + R"(","accepted_capabilities":["files.read"],)" +
                                R"("client_proof":")" + key + R"("})";
    EXPECT_EQ(rewritten<PairingConfirmPayload>(confirm), confirm);
    const std::string complete = R"({"pairing_id":"11111111-2222-4333-8444-555555555555",)"
                                 R"("device_id":"66666666-7777-4888-9999-aaaaaaaaaaaa",)"
                                 R"("credential_id":"0f0e0d0c-0b0a-4908-8706-050403020100",)"
                                 R"("granted_capabilities":["files.read"],"agent_proof":")" +
                                 key + R"("})";
    EXPECT_EQ(rewritten<PairingCompletePayload>(complete), complete);
}

TEST(PairingPayloads, ConfirmationReading) {
    const std::string key(kKey);
    // The pairing id is given as 32 digits without hyphens, and is written with them in groups of
    // 8, 4, 4, 4 and 12. The values follow member order, with the empty capability list in the
    // third slot.
    EXPECT_EQ(rewritten<PairingConfirmPayload>(R"(["11111111222243338444555555555555",")" + key +
                                               R"(",[],")" + key + R"("])"),
              R"({"pairing_id":"11111111-2222-4333-8444-555555555555","transcript_hash":")" + key +
                  R"(","accepted_capabilities":[],"client_proof":")" + key + R"("})");
    // Accepting no capabilities has to be said with an empty array. Leaving the member out is an
    // error, not a shorter way to write it.
    EXPECT_EQ(rewritten<PairingConfirmPayload>(
                  R"({"pairing_id":"11111111-2222-4333-8444-555555555555","transcript_hash":")" +
                  key + R"(","client_proof":")" + key + R"("})"),
              "error: missing field `accepted_capabilities`");
    // Null fails too, but with a type error, since the member is present and holds no sequence.
    EXPECT_EQ(rewritten<PairingConfirmPayload>(
                  R"({"pairing_id":"11111111-2222-4333-8444-555555555555","transcript_hash":")" +
                  key + R"(","accepted_capabilities":null,"client_proof":")" + key + R"("})"),
              "error: invalid type: unit value, expected a sequence");
}

}  // namespace
}  // namespace quorvane::payloads
