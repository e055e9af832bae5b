/*
 * Decides whether a request comes from a stored credential, and as whom. The headers are parsed
 * and the time checked first, so a malformed or stale request costs no file read. Then the
 * credential's record is loaded, its capability tested, and the signature recomputed and compared.
 * The message id is recorded last, and only a newly recorded id yields a Caller. Later capability
 * checks work on that Caller and need no further load.
 */
#include "core/api/authenticate.hpp"

#include "core/api/signing.hpp"
#include "core/base/base64.hpp"
#include "core/base/rfc3339.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/http/http_message.hpp"

#include <algorithm>

namespace quorvane::api {
namespace {

using api_error::ApiError;

bool is_header_byte(char ch) noexcept {
    const auto byte = static_cast<unsigned char>(ch);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7e);
}

// A missing header and a value that is not a UUID give the same error, so the answer does not tell
// them apart.
ApiResult<base::Uuid> read_uuid_header(const std::vector<protocol::Header>& headers,
                                       std::string_view name) {
    auto text = read_auth_header(headers, name);
    if (!text) return text.error();
    auto id = base::Uuid::parse(*text);
    if (!id) return ApiError::authentication_failed();
    return *id;
}

// The record of that id, first match in file order.
credentials::StoredCredential* find_credential(std::vector<credentials::StoredCredential>& records,
                                               const base::Uuid& id) {
    // The pointer leads into `records`, so the vector must stay alive and unchanged while it is
    // used.
    const auto found =
        std::ranges::find(records, id, &credentials::StoredCredential::credential_id);
    return found == records.end() ? nullptr : &*found;
}

}  // namespace

bool Caller::grants(std::string_view capability) const noexcept {
    return std::ranges::find(granted_capabilities, capability) != granted_capabilities.end();
}

ApiResult<std::string_view> read_auth_header(const std::vector<protocol::Header>& headers,
                                             std::string_view name) {
    const auto value = protocol::find_header(headers, name);
    if (!value || value->empty() || value->size() > kMaxAuthHeaderBytes ||
        !std::ranges::all_of(*value, is_header_byte)) {
        return ApiError::authentication_failed();
    }
    return *value;
}

ApiResult<Caller> authenticate_request(const DaemonContext& state,
                                       const std::vector<protocol::Header>& headers,
                                       std::string_view method, std::string_view path,
                                       std::string_view body,
                                       std::optional<std::string_view> capability) {
    auto credential_id = read_uuid_header(headers, kCredentialIdHeader);
    if (!credential_id) return credential_id.error();
    auto message_id = read_uuid_header(headers, kMessageIdHeader);
    if (!message_id) return message_id.error();

    auto sent_at_text = read_auth_header(headers, kSentAtHeader);
    if (!sent_at_text) return sent_at_text.error();
    auto sent_at = base::parse_rfc3339(*sent_at_text);
    if (!sent_at) return ApiError::authentication_failed();
    // Whole seconds between the two instants, truncated toward zero: 60.9 s passes, 61 s fails.
    const std::int64_t skew = base::whole_seconds_between(*sent_at, state.tools.clock->utc_now());
    if (skew > kMaxClockSkewSeconds || skew < -kMaxClockSkewSeconds) {
        return ApiError::authentication_failed();
    }

    auto signature_text = read_auth_header(headers, kSignatureHeader);
    if (!signature_text) return signature_text.error();
    auto signature_bytes = base::decode_base64(*signature_text);
    // The length must be settled before the copy below, which writes into an array of fixed size
    // and does not check for room.
    if (!signature_bytes || signature_bytes->size() != Digest{}.size()) {
        return ApiError::authentication_failed();
    }
    Digest signature{};
    std::ranges::copy(*signature_bytes, signature.begin());

    // Never cached: a credential removed from the file fails from the next request on.
    auto records = credentials::load_locked(state.stores.credential_store);
    // A store that cannot be loaded is reported as a credentials error, apart from an id that is
    // not in it, which is an authentication failure.
    if (!records) return ApiError::credentials(std::move(records).error());
    auto* record = find_credential(*records, *credential_id);
    if (record == nullptr) return ApiError::authentication_failed();
    // Only the capabilities are moved out; the record's secret is still needed for the signature
    // below.
    Caller caller{*credential_id, std::move(record->granted_capabilities)};
    if (capability && !caller.grants(*capability)) return ApiError::capability_not_granted();

    // The time goes in as the header's own text, since formatting the parsed instant again could
    // give other bytes. The message id goes in as `to_string` writes it, so a signer has to use
    // that form.
    const std::string text =
        signing_text(method, path, message_id->to_string(), *sent_at_text, body);
    auto key = credentials::decode_secret(record->secret);
    if (!key) return ApiError::credentials(std::move(key).error());
    const auto expected = hmac_sha256(*key, text);
    if (!expected) return ApiError::internal_state();
    // The comparison takes the same time wherever the digests differ, so timing does not show how
    // many leading bytes of a guess were right.
    if (!equal_in_constant_time(*expected, signature)) return ApiError::authentication_failed();

    // Only a verified request reaches the cache, so nobody can fill it with unsigned ids.
    switch (state.stores.replay_cache->record(*message_id, state.tools.clock->steady_now())) {
    case ReplayCache::Outcome::Recorded: return caller;
    case ReplayCache::Outcome::Replayed: return ApiError::message_replayed();
    case ReplayCache::Outcome::Unavailable: return ApiError::internal_state();
    }
    return ApiError::internal_state();
}

// An empty result means granted; nothing is read or verified again here.
ApiResult<void> require_capability(const Caller& caller, std::string_view capability) {
    if (!caller.grants(capability)) return ApiError::capability_not_granted();
    return {};
}

}  // namespace quorvane::api
