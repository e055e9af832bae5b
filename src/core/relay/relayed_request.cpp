#include "core/relay/relayed_request.hpp"

#include "core/api/signing.hpp"
#include "core/base/base64.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/pairing/key_schedule.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quorvane::relay {

namespace {

bool is_request_target(std::string_view path) {
    // Visible ASCII only: a space, a control byte or a non-ASCII byte cannot stand in an
    // HTTP/1.1 request line.
    return std::all_of(path.begin(), path.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7f;
    });
}

// The first `limit` characters (UTF-8 code points) of a text.
std::string first_characters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xc0) != 0x80) {
            if (count == limit) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

}  // namespace

Result<void> check_managed_request(const protocol::ManagedRequest& request) {
    auto body = base::decode_base64(request.body);
    if (!body) return RelayErrorKind::InvalidRequest;
    if (request.version != 1) return RelayErrorKind::InvalidRequest;
    if (request.method != "POST" && request.method != "GET") return RelayErrorKind::InvalidRequest;
    const std::string_view path(request.path);
    if (path.size() < 4 || !path.starts_with("/v1/")) return RelayErrorKind::InvalidRequest;
    if (path.find("..") != std::string_view::npos) return RelayErrorKind::InvalidRequest;
    if (path.size() > kMaxRelayedPathBytes) return RelayErrorKind::InvalidRequest;
    if (body->size() > kMaxRelayedBodyBytes) return RelayErrorKind::InvalidRequest;
    return {};
}

Result<void> insert_header(std::vector<protocol::Header>& headers, std::string_view name,
                           std::string_view value) {
    const bool control = std::any_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\t') || b == 0x7f;
    });
    if (control) return RelayErrorKind::InvalidRequest;
    headers.push_back({std::string(name), std::string(value)});
    return {};
}

std::string format_sent_at(const base::DateTime& time) {
    std::string text = base::format_rfc3339(base::DateTime::from_unix(time.unix_seconds(), 0));
    text.insert(text.size() - 1, fmt::format(".{:03}", time.subsecond_nanoseconds() / 1'000'000));
    return text;
}

Result<http::HttpRequest> build_signed_request(const protocol::ManagedRequest& request,
                                               const credentials::StoredCredential& credential,
                                               const base::Uuid& message_id,
                                               const base::DateTime& sent_at) {
    auto body = base::decode_base64(request.body);
    if (!body) return RelayErrorKind::InvalidRequest;
    const std::string body_bytes(body->begin(), body->end());

    auto secret = credentials::decode_secret(credential.secret);
    if (!secret) return RelayError::store(secret.error());
    const pairing::Secret32 key(*secret);
    pairing::wipe(*secret);
    auto signed_headers =
        api::signature_headers(credential.credential_id, key.bytes(), request.method, request.path,
                               message_id, format_sent_at(sent_at), body_bytes);
    if (!signed_headers) return RelayErrorKind::Cryptography;

    if (!is_request_target(request.path)) return RelayErrorKind::InvalidRequest;
    http::HttpRequest local;
    local.method = request.method;
    local.target = request.path;
    signed_headers->push_back({"content-type", std::string(protocol::kJsonContentType)});
    for (const auto& header : *signed_headers) {
        auto inserted = insert_header(local.headers, header.name, header.value);
        if (!inserted) return inserted.error();
    }
    local.body = body_bytes;
    return local;
}

Result<DispatchResult> collect_response(http::HttpResponse response) {
    if (response.body.size() > kMaxResponseBodyBytes) return RelayErrorKind::ResponseTooLarge;
    return DispatchResult{response.status, std::move(response.body)};
}

std::vector<RelayResponsePayload> response_payloads(const base::Uuid& request_id,
                                                    const Result<DispatchResult>& result) {
    std::vector<RelayResponsePayload> out;
    if (!result) {
        out.push_back({1, request_id, std::string(kAnswerFailure), std::nullopt, 0, "",
                       first_characters(result.error().message(), kMaxFailureMessageChars)});
        return out;
    }
    const std::string_view body(result->body);
    if (body.size() <= kResponsePieceBytes) {
        out.push_back({1, request_id, std::string(kAnswerResponse), result->status, 0,
                       base::encode_base64(body), std::nullopt});
        return out;
    }
    const std::size_t pieces = (body.size() + kResponsePieceBytes - 1) / kResponsePieceBytes;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::string_view piece = body.substr(i * kResponsePieceBytes, kResponsePieceBytes);
        out.push_back({1, request_id, std::string(i + 1 < pieces ? kAnswerChunk : kAnswerEnd),
                       i == 0 ? std::optional<std::uint16_t>(result->status) : std::nullopt, i,
                       base::encode_base64(piece), std::nullopt});
    }
    return out;
}

}  // namespace quorvane::relay
