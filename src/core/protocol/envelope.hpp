#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/protocol/response.hpp"
#include "core/validation/validation_error.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::protocol {

inline constexpr std::uint32_t kProtocolVersion = 1;

// Every JSON body of the local API: a fixed head and the payload of the kind.
template <class P>
struct Envelope {
    std::uint32_t protocol_version = kProtocolVersion;
    base::Uuid message_id;
    base::DateTime sent_at;
    std::string kind;
    P payload{};
};

template <class P>
using ValidationResult = boost::system::result<P, validation::ValidationError>;

// The one error of an unreadable request body, whatever failed: the reader's own message and
// position are dropped, so a client learns only that the body was not acceptable.
validation::ValidationError request_body_error();

// Reading rules of a request body, for the head and the payload alike, on the local API and the
// relay: an enumeration is its wire name, or an object whose single member is that name with null
// as its value (`{"kill":null}`).
inline constexpr json::ReadOptions kRequestBodyOptions{.enum_object_form = true};

// Reads a request body as an Envelope with the route's payload type. The head and the payload
// are read in the one pass, so a payload that cannot be read is a body error even when the head
// carries another version or kind.
template <class P>
ValidationResult<Envelope<P>> read_request(std::string_view body) {
    auto envelope = json::read<Envelope<P>>(body, kRequestBodyOptions);
    if (!envelope) return request_body_error();
    return std::move(*envelope);
}

// The head check each handler makes after a successful read: the version first, then the kind.
// `message_id` and `sent_at` are only required to be well formed.
boost::system::result<void, validation::ValidationError> check_head(std::uint32_t protocol_version,
                                                                    std::string_view kind,
                                                                    std::string_view request_kind);

template <class P>
boost::system::result<void, validation::ValidationError> check_head(const Envelope<P>& envelope,
                                                                    std::string_view request_kind) {
    return check_head(envelope.protocol_version, envelope.kind, request_kind);
}

// Read, then head check: what a route handler does before its payload rule.
template <class P>
ValidationResult<Envelope<P>> read_request(std::string_view body, std::string_view request_kind) {
    auto envelope = read_request<P>(body);
    if (!envelope) return envelope.error();
    if (auto head = check_head(*envelope, request_kind); !head) return head.error();
    return envelope;
}

// A payload kept as text (an Envelope<json::RawValue>) read as the kind's record, with the same
// rules and the same single error.
template <class P>
ValidationResult<P> read_payload(const json::RawValue& payload) {
    auto value = json::read<P>(payload, kRequestBodyOptions);
    if (!value) return request_body_error();
    return std::move(*value);
}

// The compact JSON of a reply (or of a client's request): version 1, a fresh random message id
// (never the request's), the current time, the kind and the payload, in that order.
template <class P>
std::string write_reply_body(std::string_view response_kind, const P& payload) {
    Envelope<std::reference_wrapper<const P>> envelope{kProtocolVersion, base::Uuid::new_v4(),
                                                       base::DateTime::now(),
                                                       std::string(response_kind), payload};
    std::string body;
    body.reserve(128);
    json::write_to(body, envelope);
    return body;
}

// The same reply Envelope for a payload that has a writer but no wire declaration: version, a
// fresh message id, now, the kind, then what `write_payload` writes as the member `payload`.
template <class WritePayload>
void write_reply_envelope(json::Writer& out, std::string_view response_kind,
                          WritePayload&& write_payload) {
    out.begin_object();
    out.key("protocol_version");
    out.unsigned_integer(kProtocolVersion);
    out.key("message_id");
    json::write_value(out, base::Uuid::new_v4());
    out.key("sent_at");
    json::write_value(out, base::DateTime::now());
    out.key("kind");
    out.string(response_kind);
    out.key("payload");
    std::invoke(write_payload, out);
    out.end_object();
}

// The success answer of a route: status 200 and the reply Envelope as JSON.
Response json_response(std::uint16_t status, std::string body);

template <class P>
Response reply(std::string_view response_kind, const P& payload) {
    return json_response(200, write_reply_body(response_kind, payload));
}

// Writes the member `payload` as an object whose single member is `session_id`: the payload of
// every reply that only names a terminal or desktop session.
void write_session_id_payload(json::Writer& out, const base::Uuid& session_id);

}  // namespace quorvane::protocol

template <class P>
struct quorvane::json::Record<quorvane::protocol::Envelope<P>> {
    using E = quorvane::protocol::Envelope<P>;
    static constexpr std::string_view name = "Envelope";
    // Any member given twice makes the body unreadable, known or not.
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr auto fields = std::make_tuple(
        field("protocol_version", &E::protocol_version), field("message_id", &E::message_id),
        field("sent_at", &E::sent_at), field("kind", &E::kind), field("payload", &E::payload));
};
