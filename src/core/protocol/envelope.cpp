#include "core/protocol/envelope.hpp"

namespace quorvane::protocol {

validation::ValidationError request_body_error() {
    return validation::ValidationError::invalid_field("request.body");
}

boost::system::result<void, validation::ValidationError> check_head(std::uint32_t protocol_version,
                                                                    std::string_view kind,
                                                                    std::string_view request_kind) {
    if (protocol_version != kProtocolVersion) {
        return validation::ValidationError::unsupported_protocol_version(protocol_version);
    }
    if (kind != request_kind) {
        return validation::ValidationError::unexpected_message_kind(request_kind,
                                                                    std::string(kind));
    }
    return {};
}

Response json_response(std::uint16_t status, std::string body) {
    Response r;
    r.status = status;
    r.headers.push_back({"content-type", std::string(kJsonContentType)});
    r.body = std::move(body);
    return r;
}

void write_session_id_payload(json::Writer& out, const base::Uuid& session_id) {
    out.key("payload");
    out.begin_object();
    out.key("session_id");
    json::write_value(out, session_id);
    out.end_object();
}

}  // namespace quorvane::protocol
