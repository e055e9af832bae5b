#include "client/signing.hpp"

#include "core/api/signing.hpp"
#include "core/base/rfc3339.hpp"

#include <openssl/crypto.h>

#include <stdexcept>
#include <utility>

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
    // A GET request signs the empty body whatever it carries, as the agent checks it.
    auto signed_headers = api::signature_headers(credential_id_, secret_, method, path, message_id,
                                                 sent_at, method == "GET" ? "" : body);
    if (!signed_headers) throw std::runtime_error("HMAC-SHA-256 failed");
    std::vector<Header> out;
    out.reserve(signed_headers->size());
    for (auto& header : *signed_headers) {
        out.emplace_back(std::move(header.name), std::move(header.value));
    }
    return out;
}

}  // namespace quorvane::client
