/*
 * Builds the text a request is signed over, computes its HMAC and compares digests.
 * `signature_headers` runs the whole path: `signing_text` hashes the body, `hmac_sha256` signs the
 * text and the result goes out as headers. Failures differ by function: `sha256` aborts the
 * process, while an HMAC failure comes back as an empty optional.
 */
#include "core/api/signing.hpp"

#include "core/api/authenticate.hpp"
#include "core/base/base64.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace quorvane::api {
namespace {

// The HMAC implementation is fetched once; fetching it per request would cost a provider lookup.
EVP_MAC* hmac_algorithm() {
    // Static initialisation runs once even with several threads. A null from a failed fetch is
    // kept too, so it is not retried.
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

const EVP_MD* sha256_algorithm() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

struct MacContextFree {
    void operator()(EVP_MAC_CTX* ctx) const noexcept { EVP_MAC_CTX_free(ctx); }
};

}  // namespace

Digest sha256(std::string_view bytes) {
    Digest out{};
    unsigned int length = 0;
    // SHA-256 of memory cannot fail short of a broken crypto library; the agent cannot
    // authenticate anything without it, so it stops rather than compare against zeros.
    if (sha256_algorithm() == nullptr ||
        EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, sha256_algorithm(), nullptr) !=
            1 ||
        length != out.size()) {
        std::abort();
    }
    return out;
}

std::optional<Digest> hmac_sha256(std::span<const std::uint8_t, 32> key, std::string_view text) {
    // Each thread keeps one context with the digest chosen and no key; a request copies it and
    // keys the copy, which spares the digest lookup that choosing it costs.
    thread_local const std::unique_ptr<EVP_MAC_CTX, MacContextFree> keyless = [] {
        // Runs once per thread. If any step fails the pointer stays null, and each later call on
        // that thread returns nothing.
        std::unique_ptr<EVP_MAC_CTX, MacContextFree> ctx;
        if (EVP_MAC* mac = hmac_algorithm(); mac != nullptr) ctx.reset(EVP_MAC_CTX_new(mac));
        // A writable array, because the OpenSSL call takes a non-const pointer; the size of 0
        // below makes it measure the string itself.
        char digest_name[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
            OSSL_PARAM_construct_end(),
        };
        if (ctx && EVP_MAC_CTX_set_params(ctx.get(), params) != 1) ctx.reset();
        return ctx;
    }();
    if (!keyless) return std::nullopt;
    // Keying a copy keeps the thread's context free of any key, so no call inherits state from the
    // one before.
    std::unique_ptr<EVP_MAC_CTX, MacContextFree> ctx(EVP_MAC_CTX_dup(keyless.get()));
    if (!ctx) return std::nullopt;
    Digest out{};
    std::size_t length = 0;
    // The null parameters leave the digest chosen earlier in force. The order init, update, final
    // is required, and a tag that is not exactly 32 bytes counts as failure.
    if (EVP_MAC_init(ctx.get(), key.data(), key.size(), nullptr) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size()) {
        return std::nullopt;
    }
    return out;
}

std::string signing_text(std::string_view method, std::string_view path,
                         std::string_view message_id, std::string_view sent_at,
                         std::string_view body) {
    const Digest digest = sha256(body);
    const std::string body_digest = base::encode_base64(std::span<const std::uint8_t>(digest));
    std::string text;
    // The 4 is for the line feeds. With "GET", "/v1/identity", a 36-character id, a 20-character
    // time and the 44-character digest this reserves 3 + 12 + 36 + 20 + 44 + 4 = 119.
    text.reserve(method.size() + path.size() + message_id.size() + sent_at.size() +
                 body_digest.size() + 4);
    text.append(method).append("\n");
    text.append(path).append("\n");
    text.append(message_id).append("\n");
    text.append(sent_at).append("\n");
    text.append(body_digest);
    return text;
}

std::optional<std::vector<protocol::Header>> signature_headers(
    const base::Uuid& credential_id, std::span<const std::uint8_t, 32> key, std::string_view method,
    std::string_view path, const base::Uuid& message_id, std::string_view sent_at,
    std::string_view body) {
    // One string serves both the signed text and the header, so the two cannot differ.
    const std::string id = message_id.to_string();
    const auto mac = hmac_sha256(key, signing_text(method, path, id, sent_at, body));
    if (!mac) return std::nullopt;
    return std::vector<protocol::Header>{
        {std::string(kCredentialIdHeader), credential_id.to_string()},
        {std::string(kMessageIdHeader), id},
        {std::string(kSentAtHeader), std::string(sent_at)},
        {std::string(kSignatureHeader), base::encode_base64(std::span<const std::uint8_t>(*mac))},
    };
}

// The type fixes both sides at 32 bytes, so no length check is needed; `CRYPTO_memcmp` returns 0
// when they are equal.
bool equal_in_constant_time(const Digest& a, const Digest& b) noexcept {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvane::api
