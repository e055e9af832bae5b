#pragma once

// The pure steps of answering a relayed request: checking the opened request, turning it into a
// locally signed HTTP request for the local API's router, and cutting the router's answer into
// the sealed answers' plaintexts.

#include "core/base/json/codec.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/credentials/stored_credential.hpp"
#include "core/http/http_message.hpp"
#include "core/protocol/managed_request.hpp"
#include "core/relay/relay_error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::relay {

inline constexpr std::size_t kMaxRelayedPathBytes = 512;
inline constexpr std::size_t kMaxRelayedBodyBytes = 65'536;
inline constexpr std::size_t kMaxResponseBodyBytes = 4'194'304;
inline constexpr std::size_t kResponsePieceBytes = 524'288;
inline constexpr std::size_t kMaxFailureMessageChars = 512;

inline constexpr std::string_view kAnswerResponse = "response";
inline constexpr std::string_view kAnswerChunk = "response_chunk";
inline constexpr std::string_view kAnswerEnd = "response_end";
inline constexpr std::string_view kAnswerFailure = "failure";

// The plaintext of every sealed answer.
struct RelayResponsePayload {
    std::uint8_t version = 1;
    base::Uuid request_id;
    std::string kind;
    std::optional<std::uint16_t> status_code;
    std::uint64_t chunk_index = 0;
    std::string body;  // padded standard base64 of this answer's body bytes
    std::optional<std::string> message;
    friend bool operator==(const RelayResponsePayload&, const RelayResponsePayload&) = default;
};

// What the router answered: the status and the whole body, headers dropped.
struct DispatchResult {
    std::uint16_t status = 0;
    std::string body;
};

// The form rules of a relayed request, in order; any fault is InvalidRequest.
Result<void> check_managed_request(const protocol::ManagedRequest& request);

// Appends one header; a value holding a control character other than tab, or DEL, is
// InvalidRequest.
Result<void> insert_header(std::vector<protocol::Header>& headers, std::string_view name,
                           std::string_view value);

// The sent-at text of a relayed request: UTC, exactly three fraction digits, "Z".
std::string format_sent_at(const base::DateTime& time);

// The HTTP request a local client would send for `request`, signed with the credential's
// secret under `message_id` and `sent_at`.
Result<http::HttpRequest> build_signed_request(const protocol::ManagedRequest& request,
                                               const credentials::StoredCredential& credential,
                                               const base::Uuid& message_id,
                                               const base::DateTime& sent_at);

// The router's answer as a dispatch result; a body over 4 MiB is ResponseTooLarge.
Result<DispatchResult> collect_response(http::HttpResponse response);

// The answers to send, in order: one "response", two to eight pieces, or one "failure".
std::vector<RelayResponsePayload> response_payloads(const base::Uuid& request_id,
                                                    const Result<DispatchResult>& result);

}  // namespace quorvane::relay

template <>
struct quorvane::json::Record<quorvane::relay::RelayResponsePayload> {
    using M = quorvane::relay::RelayResponsePayload;
    static constexpr std::string_view name = "RelayResponsePayload";
    static constexpr auto fields = std::make_tuple(
        field("version", &M::version), field("requestID", &M::request_id), field("kind", &M::kind),
        field("statusCode", &M::status_code), field("chunkIndex", &M::chunk_index),
        field("body", &M::body), field("message", &M::message));
};
