#include "support/request_signer.hpp"

#include "core/base/base64.hpp"
#include "core/base/random.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace quorvane::test_support {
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

RequestSigner RequestSigner::random() {
    Secret secret{};
    base::fill_random(secret);
    return RequestSigner(base::Uuid::new_v4(), secret);
}

std::string RequestSigner::secret_base64() const {
    return base::encode_base64(std::span<const std::uint8_t>(secret_));
}

std::string RequestSigner::signature(std::string_view method, std::string_view path,
                                     std::string_view canonical_message_id,
                                     std::string_view sent_at, std::string_view body) const {
    std::string text;
    text.append(method).append("\n").append(path).append("\n");
    text.append(canonical_message_id).append("\n").append(sent_at).append("\n");
    text.append(sha256_base64(body));
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret_.data(), secret_.size(),
                  reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, sizeof mac,
                  &length) == nullptr) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return base::encode_base64(std::span<const std::uint8_t>(mac, length));
}

std::vector<protocol::Header> RequestSigner::sign(const Input& input) const {
    const std::string canonical_id = input.message_id.to_string();
    const std::string sent_at =
        input.sent_at ? *input.sent_at : base::format_rfc3339(base::DateTime::now());
    return {
        {"x-quorvane-credential-id", credential_id_.to_string()},
        {"x-quorvane-message-id", input.message_id_text ? *input.message_id_text : canonical_id},
        {"x-quorvane-sent-at", sent_at},
        {"x-quorvane-signature",
         signature(input.method, input.path, canonical_id, sent_at, input.body)},
    };
}

std::vector<protocol::Header> RequestSigner::sign(std::string_view method, std::string_view path,
                                                  std::string_view body,
                                                  const base::DateTime& sent_at) const {
    Input input;
    input.method = std::string(method);
    input.path = std::string(path);
    input.body = std::string(body);
    input.sent_at = base::format_rfc3339(sent_at);
    return sign(input);
}

}  // namespace quorvane::test_support
