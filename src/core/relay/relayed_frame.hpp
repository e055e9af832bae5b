#pragma once

// The frame side of a relayed request: from a received "encrypted" frame to the opened, checked
// request, and from one answer plaintext to the sealed frame that carries it.

#include "core/credentials/credential_store.hpp"
#include "core/pairing/key_schedule.hpp"
#include "core/protocol/managed_request.hpp"
#include "core/relay/encrypted_envelope.hpp"
#include "core/relay/relay_message.hpp"
#include "core/relay/relayed_request.hpp"
#include "core/relay/replay_guard.hpp"

#include <string_view>

namespace quorvane::relay {

struct OpenedRequest {
    EncryptedEnvelope envelope;
    credentials::StoredCredential credential;
    pairing::Secret32 secret;  // the credential's decoded secret, wiped with this value
    protocol::ManagedRequest request;
};

// Checks the frame against its envelope, refuses a message id already held, finds the
// credential, opens the envelope, remembers the id and checks the request. Nothing is answered
// for any of these faults.
//
// The id is remembered only once the envelope has opened: a frame nobody could seal then
// cannot push genuine ids out of the guard, and a genuine envelope is run at most once.
Result<OpenedRequest> open_relayed_request(const RelayMessage& frame,
                                           std::string_view own_device_id,
                                           const credentials::CredentialStore& store,
                                           RelayReplayGuard& guard);

// The frame carrying one answer, sealed to the requesting app.
Result<RelayMessage> answer_frame(const RelayResponsePayload& answer, const OpenedRequest& opened,
                                  std::string_view own_device_id, std::string_view session_token);

}  // namespace quorvane::relay
