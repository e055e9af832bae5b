#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::protocol {

// One API request carried by the relay. The relay checks after reading that `version` is 1, the
// method is "POST" or "GET", the path is one it may run and the body decodes within the body
// limit; reading checks only the form.
struct ManagedRequest {
    std::uint8_t version = 1;
    base::Uuid request_id;  // "requestID" on the wire
    std::string method;
    std::string path;
    std::string body;  // the request body bytes, standard padded base64
    friend bool operator==(const ManagedRequest&, const ManagedRequest&) = default;
};

// Reads decrypted plaintext by the Envelope's rules: an object (any member given twice refused,
// unknown members skipped, all five required) or an array of exactly the five values, nothing
// but white space after it. The reader's error goes back to the relay unchanged.
json::ReadResult<ManagedRequest> read_managed_request(std::string_view text);

std::string write_managed_request(const ManagedRequest& request);

}  // namespace quorvane::protocol

template <>
struct quorvane::json::Record<quorvane::protocol::ManagedRequest> {
    using M = quorvane::protocol::ManagedRequest;
    static constexpr std::string_view name = "ManagedRequest";
    static constexpr Repeated repeated = Repeated::AnyMember;
    // The member name "requestID" is spelled with upper-case "ID", unlike the other records.
    static constexpr auto fields = std::make_tuple(
        field("version", &M::version), field("requestID", &M::request_id),
        field("method", &M::method), field("path", &M::path), field("body", &M::body));
};
