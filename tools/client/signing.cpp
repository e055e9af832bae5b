#include "client/signing.hpp"

#include "core/base/base64.hpp"
#include "core/base/rfc3339.hpp"
#include "core/local_https/signing.hpp"

#include <openssl/crypto.h>

#include <stdexcept>

namespace quorvane::client {

RequestSigner::RequestSigner(base::Uuid credential_id, const Secret& secret)
    : credential_id_(credential_id), secret_(secret) {}

RequestSigner::~RequestSigner() {
    OPENSSL_cleanse(secret_.data(), secret_.size());
}

std::vector<Header> RequestSigner::sign(std::string_view method, std::string_view path,
                                        std::string_view body) const {
    return sign(method, path, body, base::Uuid::new_v4(),
                base::format_rfc3339(base::DateTime::now()));
}

std::vector<Header> RequestSigner::sign(std::string_view method, std::string_view path,
                                        std::string_view body, const base::Uuid& message_id,
                                        std::string_view sent_at) const {
    const std::string id = message_id.to_string();
    // A GET request signs the empty body whatever it carries, as the agent checks it.
    const auto mac = local_https::hmac_sha256(
        secret_, local_https::signing_text(method, path, id, sent_at, method == "GET" ? "" : body));
    if (!mac) throw std::runtime_error("HMAC-SHA-256 failed");
    return {
        {"x-quorvane-credential-id", credential_id_.to_string()},
        {"x-quorvane-message-id", id},
        {"x-quorvane-sent-at", std::string(sent_at)},
        {"x-quorvane-signature", base::encode_base64(std::span<const std::uint8_t>(*mac))},
    };
}

}  // namespace quorvane::client
