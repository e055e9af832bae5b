#include "core/base/base64.hpp"
#include "core/base/random.hpp"
#include "core/pairing/control_files.hpp"
#include "core/pairing/handlers.hpp"
#include "core/protocol/message_kinds.hpp"
#include "core/validation/pairing_rules.hpp"

#include <algorithm>

namespace quorvane::pairing {
namespace {

PairingError contract(validation::ValidationError error) {
    return PairingError{PairingErrorKind::InvalidContract, Cause::of(error)};
}

// The agent's ephemeral secret and the shared secret of one start; wiped by their destructors
// on every return.
struct StartSecrets {
    Secret32 ephemeral;
    Secret32 shared;
};

}  // namespace

void clear_pending(PendingPairingTable::Map& table) {
    table.clear();
}

std::optional<PendingPairing> insert_pending(PendingPairingTable::Map& table,
                                             const base::Uuid& pairing_id, PendingPairing pending) {
    std::optional<PendingPairing> previous;
    if (auto it = table.find(pairing_id); it != table.end()) {
        previous = std::move(it->second);
        table.erase(it);
    }
    table.emplace(pairing_id, std::move(pending));
    return previous;
}

std::vector<std::string> negotiate_capabilities(const std::vector<std::string>& requested,
                                                std::span<const std::string_view> available) {
    std::vector<std::string> accepted = requested;
    std::sort(accepted.begin(), accepted.end());
    accepted.erase(std::unique(accepted.begin(), accepted.end()), accepted.end());
    std::erase_if(accepted, [&](const std::string& id) {
        return std::find(available.begin(), available.end(), id) == available.end();
    });
    return accepted;
}

protocol::Response challenge_envelope(const payloads::PairingChallengePayload& payload) {
    return protocol::reply(protocol::kinds::kPairingStart.response, payload);
}

Result<protocol::Response> handle_start(
    const PairingContext& context,
    const protocol::Envelope<payloads::PairingStartPayload>& request) {
    if (auto head = protocol::check_head(request, protocol::kinds::kPairingStart.request); !head) {
        return contract(head.error());
    }
    const auto& start = request.payload;
    if (auto rule = validation::validate_pairing_start(start); !rule) return contract(rule.error());
    // The credential store holds names of at most 80 bytes; a name of 80 characters may be
    // longer, and is refused here, before the operator is asked, rather than after approval.
    if (start.client_name.size() > credentials::kMaxClientNameBytes) {
        return contract(validation::ValidationError::invalid_field("client_name"));
    }

    auto window = read_control_file<PairingWindow>(context.state_directory, kWindowFileName);
    if (!window) return window.error();
    if (context.clock->utc_now() >= window->expires_at) return PairingErrorKind::WindowClosed;

    auto accepted = negotiate_capabilities(start.requested_capabilities, kAvailableCapabilities);

    auto client_public = decode_digest32(start.client_ephemeral_public_key);
    if (!client_public) return client_public.error();
    auto client_nonce = decode_digest32(start.client_nonce);
    if (!client_nonce) return client_nonce.error();

    StartSecrets secrets;
    base::fill_random(secrets.ephemeral.bytes());
    auto agent_public = x25519_public_key(secrets.ephemeral);
    if (!agent_public) return agent_public.error();
    Bytes32 agent_nonce{};
    base::fill_random(agent_nonce);

    payloads::PairingChallengePayload challenge{
        start.pairing_id,
        context.device_id,
        base::encode_base64(*agent_public),
        base::encode_base64(agent_nonce),
        std::string(kAgentVersion),
        std::vector<std::string>(kAvailableCapabilities.begin(), kAvailableCapabilities.end())};
    if (auto rule = validation::validate_pairing_challenge(challenge); !rule) {
        return contract(rule.error());
    }

    auto shared = x25519(secrets.ephemeral, *client_public);
    if (!shared) return shared.error();
    secrets.shared = *shared;
    std::array<std::uint8_t, 64> salt{};
    std::copy(client_nonce->begin(), client_nonce->end(), salt.begin());
    std::copy(agent_nonce.begin(), agent_nonce.end(), salt.begin() + 32);
    Secret32 pairing_key = derive_pairing_key(secrets.shared, salt);

    auto hash = transcript_hash(start, challenge, accepted);
    if (!hash) return hash.error();
    const std::string code = comparison_code(pairing_key, *hash);
    const auto expires_at = add_seconds(context.clock->utc_now(), kPendingSeconds);

    PendingPairing pending{start, challenge, accepted, *hash, pairing_key, expires_at};
    const bool locked = context.pending->with([&](PendingPairingTable::Map& table) {
        clear_pending(table);
        insert_pending(table, start.pairing_id, std::move(pending));
    });
    if (!locked) return PairingErrorKind::StatePoisoned;

    const PairingPrompt prompt{start.pairing_id, start.client_name, code, accepted, expires_at};
    if (auto written = write_prompt(context.state_directory, prompt); !written) {
        return written.error();
    }
    return challenge_envelope(challenge);
}

}  // namespace quorvane::pairing
