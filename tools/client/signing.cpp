#include "client/signing.hpp"

#include "core/base/base64.hpp"
#include "core/base/rfc3339.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace quorvane::client {
namespace {

std::string sha256_base64(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return base::encode_base64(std::span<const std::uint8_t>(digest, length));
}

}  // namespace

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
    // Method, path, message id, sent-at and the body's digest, joined by line feeds.
    std::string text;
    text.reserve(method.size() + path.size() + id.size() + sent_at.size() + 48);
    text.append(method).append("\n").append(path).append("\n").append(id).append("\n");
    text.append(sent_at).append("\n").append(sha256_base64(method == "GET" ? "" : body));
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret_.data(), secret_.size(),
                  reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, sizeof mac,
                  &length) == nullptr) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return {
        {"x-quorvane-credential-id", credential_id_.to_string()},
        {"x-quorvane-message-id", id},
        {"x-quorvane-sent-at", std::string(sent_at)},
        {"x-quorvane-signature", base::encode_base64(std::span<const std::uint8_t>(mac, length))},
    };
}

}  // namespace quorvane::client
