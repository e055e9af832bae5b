#include "client/pairing_flow.hpp"

#include "core/base/base64.hpp"
#include "core/base/random.hpp"
#include "core/pairing/handlers.hpp"
#include "core/pairing/protocol_labels.hpp"
#include "core/protocol/envelope.hpp"
#include "core/protocol/message_kinds.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace quorvane::client {
namespace {

ClientError pairing_error(std::string text) {
    return client_error(ClientErrorKind::Pairing, std::move(text));
}

template <class E>
ClientError pairing_error_of(const E& error) {
    return pairing_error(error.message());
}

template <class P>
Result<P> read_payload(std::string_view body, std::string_view kind) {
    auto envelope = json::read<protocol::Envelope<P>>(body);
    if (!envelope) return pairing_error("unreadable answer: " + envelope.error().message());
    if (envelope->kind != kind) return pairing_error("answer of kind " + envelope->kind);
    return std::move(envelope->payload);
}

}  // namespace

Result<PairingFlow> PairingFlow::begin(std::string client_name,
                                       std::vector<std::string> requested_capabilities) {
    PairingFlow flow;
    base::fill_random(flow.ephemeral_.bytes());
    base::fill_random(flow.nonce_);
    auto own_public = pairing::x25519_public_key(flow.ephemeral_);
    if (!own_public) return pairing_error_of(own_public.error());
    flow.start_ = {base::Uuid::new_v4(),
                   base::Uuid::new_v4(),
                   std::move(client_name),
                   base::encode_base64(*own_public),
                   base::encode_base64(flow.nonce_),
                   std::move(requested_capabilities)};
    return flow;
}

std::string PairingFlow::start_body() const {
    return protocol::write_reply_body(protocol::kinds::kPairingStart.request, start_);
}

Result<void> PairingFlow::accept_challenge(std::string_view response_body) {
    auto challenge = read_payload<payloads::PairingChallengePayload>(
        response_body, protocol::kinds::kPairingStart.response);
    if (!challenge) return challenge.error();
    if (challenge->pairing_id != start_.pairing_id) {
        return pairing_error("challenge of another pairing");
    }
    auto agent_public = pairing::decode_digest32(challenge->agent_ephemeral_public_key);
    if (!agent_public) return pairing_error_of(agent_public.error());
    auto agent_nonce = pairing::decode_digest32(challenge->agent_nonce);
    if (!agent_nonce) return pairing_error_of(agent_nonce.error());
    auto shared = pairing::x25519(ephemeral_, *agent_public);
    if (!shared) return pairing_error_of(shared.error());
    std::array<std::uint8_t, 64> salt{};
    std::ranges::copy(nonce_, salt.begin());
    std::ranges::copy(*agent_nonce, salt.begin() + 32);
    pairing_key_ = pairing::derive_pairing_key(*shared, salt);

    // What the agent grants: its own negotiation, over the ids it offered.
    const std::vector<std::string_view> offered(challenge->available_capabilities.begin(),
                                                challenge->available_capabilities.end());
    accepted_ = pairing::negotiate_capabilities(start_.requested_capabilities, offered);

    auto hash = pairing::transcript_hash(start_, *challenge, accepted_);
    if (!hash) return pairing_error_of(hash.error());
    transcript_hash_ = *hash;
    code_ = pairing::comparison_code(pairing_key_, transcript_hash_);
    return {};
}

std::string PairingFlow::confirm_body() const {
    const auto proof =
        pairing::hmac_label_tag(pairing_key_, pairing::kClientProofLabel, transcript_hash_);
    const payloads::PairingConfirmPayload confirm{start_.pairing_id,
                                                  base::encode_base64(transcript_hash_), accepted_,
                                                  base::encode_base64(proof)};
    return protocol::write_reply_body(protocol::kinds::kPairingConfirm.request, confirm);
}

Result<PairedCredential> PairingFlow::accept_complete(std::string_view response_body) const {
    auto complete = read_payload<payloads::PairingCompletePayload>(
        response_body, protocol::kinds::kPairingConfirm.response);
    if (!complete) return complete.error();
    if (complete->pairing_id != start_.pairing_id) {
        return pairing_error("completion of another pairing");
    }
    auto their_proof = pairing::decode_digest32(complete->agent_proof);
    const auto expected = pairing::agent_proof(pairing_key_, transcript_hash_);
    if (!their_proof || CRYPTO_memcmp(their_proof->data(), expected.data(), expected.size()) != 0) {
        return pairing_error(
            "the agent's proof does not match: this is not the agent that showed the code");
    }
    const pairing::Secret32 secret = pairing::credential_secret(pairing_key_, transcript_hash_);
    return PairedCredential{complete->device_id, complete->credential_id,
                            base::encode_base64(secret.bytes()), complete->granted_capabilities};
}

}  // namespace quorvane::client
