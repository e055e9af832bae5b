#include "core/base/base64.hpp"
#include "core/base/log.hpp"
#include "core/pairing/control_files.hpp"
#include "core/pairing/handlers.hpp"
#include "core/protocol/message_kinds.hpp"
#include "core/validation/pairing_rules.hpp"

#include <system_error>

namespace quorvane::pairing {
namespace {

const log::Target& target() {
    static const log::Target t{log::core_target("pairing")};
    return t;
}

// The decision that ended a wait is removed whatever follows, so that a later confirmation
// under a reused pairing id can never take it for the operator's answer.
void remove_decision(const std::filesystem::path& state_directory) {
    remove_control_file(state_directory, kDecisionFileName);
}

}  // namespace

protocol::Response complete_envelope(const payloads::PairingCompletePayload& payload) {
    return protocol::reply(protocol::kinds::kPairingConfirm.response, payload);
}

boost::asio::awaitable<Result<protocol::Response>> handle_confirm(
    PairingContext context, protocol::Envelope<payloads::PairingConfirmPayload> request) {
    if (auto head = protocol::check_head(request, protocol::kinds::kPairingConfirm.request);
        !head) {
        co_return PairingError{PairingErrorKind::InvalidContract, Cause::of(head.error())};
    }
    const auto& confirm = request.payload;
    if (auto rule = validation::validate_pairing_confirm(confirm); !rule) {
        co_return PairingError{PairingErrorKind::InvalidContract, Cause::of(rule.error())};
    }

    // From here on the pending pairing exists only in this request.
    std::optional<PendingPairing> taken;
    bool found = false;
    const bool locked = context.pending->with([&](PendingPairingTable::Map& table) {
        auto it = table.find(confirm.pairing_id);
        if (it == table.end()) return;
        taken = std::move(it->second);
        table.erase(it);
        found = true;
    });
    if (!locked) co_return PairingError{PairingErrorKind::StatePoisoned};
    if (!found) co_return PairingError{PairingErrorKind::UnknownPairing};
    const PendingPairing& pending = *taken;

    if (context.clock->utc_now() >= pending.expires_at) {
        co_return PairingError{PairingErrorKind::Expired};
    }
    if (confirm.accepted_capabilities != pending.accepted_capabilities) {
        co_return PairingError{PairingErrorKind::CapabilityMismatch};
    }
    auto hash = decode_digest32(confirm.transcript_hash);
    if (!hash) co_return hash.error();
    if (*hash != pending.transcript_hash)
        co_return PairingError{PairingErrorKind::TranscriptMismatch};
    if (auto proof =
            verify_client_proof(pending.pairing_key, pending.transcript_hash, confirm.client_proof);
        !proof) {
        co_return proof.error();
    }

    auto approved = co_await wait_for_decision(context.state_directory, confirm.pairing_id,
                                               kDecisionWait, context.clock);
    if (!approved && approved.error() == PairingErrorKind::ClientGone) {
        // Nothing is stored or removed; the console tells the operator why after the answer.
        if (auto written = write_result(context.state_directory, confirm.pairing_id, false,
                                        kClientGoneMessage);
            !written) {
            co_return written.error();
        }
    }
    if (!approved) co_return approved.error();
    remove_decision(context.state_directory);

    if (!*approved) {
        if (auto written =
                write_result(context.state_directory, confirm.pairing_id, false, kRejectedMessage);
            !written) {
            co_return written.error();
        }
        co_return PairingError{PairingErrorKind::OperatorRejected};
    }

    const auto credential_id = base::Uuid::new_v4();
    const Secret32 secret = credential_secret(pending.pairing_key, pending.transcript_hash);
    credentials::StoredCredential credential{credential_id,
                                             pending.start_payload.workspace_system_id,
                                             pending.start_payload.client_name,
                                             base::encode_base64(secret.bytes()),
                                             pending.accepted_capabilities,
                                             context.clock->utc_now()};
    auto inserted = credentials::insert(context.credential_store, credential);
    wipe({reinterpret_cast<std::uint8_t*>(credential.secret.data()), credential.secret.size()});
    if (!inserted) co_return PairingError{PairingErrorKind::Store, Cause::of(inserted.error())};

    const Bytes32 proof = agent_proof(pending.pairing_key, pending.transcript_hash);
    // The credential is stored and the client's old one replaced: the pairing has succeeded, so
    // the client gets its credential even when the console cannot be told.
    if (auto written =
            write_result(context.state_directory, confirm.pairing_id, true, kPairedMessage);
        !written) {
        target().warn("failed to write pairing result",
                      log::field("error", written.error().message()));
    } else {
        clear_control_files(context.state_directory, false);
    }

    co_return complete_envelope({confirm.pairing_id, pending.challenge_payload.device_id,
                                 credential_id, pending.accepted_capabilities,
                                 base::encode_base64(proof)});
}

}  // namespace quorvane::pairing
