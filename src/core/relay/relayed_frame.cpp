#include "core/relay/relayed_frame.hpp"

namespace quorvane::relay {

Result<OpenedRequest> open_relayed_request(const RelayMessage& frame,
                                           std::string_view own_device_id,
                                           const credentials::CredentialStore& store,
                                           RelayReplayGuard& guard) {
    if (!frame.payload) return RelayErrorKind::InvalidMessage;
    auto envelope = read_envelope(*frame.payload);
    if (!envelope) return envelope.error();
    if (envelope->version != kEnvelopeVersion) return RelayErrorKind::InvalidMessage;
    if (envelope->recipient_device_id != own_device_id) return RelayErrorKind::InvalidMessage;
    if (!frame.device_id || *frame.device_id != envelope->sender_device_id) {
        return RelayErrorKind::InvalidMessage;
    }
    if (!frame.recipient_device_id || *frame.recipient_device_id != own_device_id) {
        return RelayErrorKind::InvalidMessage;
    }
    if (guard.contains(envelope->message_id)) return RelayErrorKind::InvalidMessage;

    auto credential = find_credential_by_key_id(store, envelope->key_id);
    if (!credential) return credential.error();
    auto secret = credentials::decode_secret(credential->secret);
    if (!secret) return RelayError::store(secret.error());
    OpenedRequest opened{
        std::move(*envelope), std::move(*credential), pairing::Secret32(*secret), {}};
    pairing::wipe(*secret);

    auto request = open_envelope(opened.envelope, opened.secret.bytes());
    if (!request) return request.error();
    // Only one task handles relayed requests, so the id cannot have arrived meanwhile; should
    // that ever change, the second of two copies is still refused here.
    if (!remember_message_id(guard, opened.envelope.message_id)) {
        return RelayErrorKind::InvalidMessage;
    }
    auto checked = check_managed_request(*request);
    if (!checked) return checked.error();
    opened.request = std::move(*request);
    return opened;
}

Result<RelayMessage> answer_frame(const RelayResponsePayload& answer, const OpenedRequest& opened,
                                  std::string_view own_device_id, std::string_view session_token) {
    std::string plaintext = json::write(answer);
    auto sealed = seal_envelope(pairing::as_bytes(plaintext), opened.secret.bytes(), own_device_id,
                                opened.envelope.sender_device_id);
    if (!sealed) return sealed.error();
    RelayMessage frame;
    frame.id = base::Uuid::new_v4();
    frame.kind = std::string(kKindEncrypted);
    frame.device_id = std::string(own_device_id);
    frame.recipient_device_id = opened.envelope.sender_device_id;
    frame.session_id = opened.request.request_id.to_string();
    frame.payload = write_envelope(*sealed);
    frame.auth_token = std::string(session_token);
    return frame;
}

}  // namespace quorvane::relay
