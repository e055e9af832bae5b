#include "support/pairing_client.hpp"

#include <boost/json.hpp>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quorvane::pairing::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string random_uuid() {
    std::array<std::uint8_t, 16> b{};
    RAND_bytes(b.data(), 16);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

Bytes unbase64(std::string_view text) {
    Bytes out(text.size());
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("bad base64");
    std::size_t len = static_cast<std::size_t>(n);
    if (text.ends_with("==")) {
        len -= 2;
    } else if (text.ends_with("=")) {
        len -= 1;
    }
    out.resize(len);
    return out;
}

std::array<std::uint8_t, 32> hmac(const std::array<std::uint8_t, 32>& key, std::string_view label,
                                  const std::array<std::uint8_t, 32>& value) {
    Bytes data(label.begin(), label.end());
    data.insert(data.end(), value.begin(), value.end());
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 32;
    HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), out.data(), &len);
    return out;
}

// HKDF through OpenSSL's own KDF implementation, not an HMAC composition.
std::array<std::uint8_t, 32> hkdf(const Bytes& salt, const std::array<std::uint8_t, 32>& ikm,
                                  std::string_view info) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                          ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_END};
    std::array<std::uint8_t, 32> out{};
    if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) {
        throw std::runtime_error("hkdf failed");
    }
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

// A JSON string for the transcript: the names and ids of these tests need only the quotation
// mark and reverse solidus escaped.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ",";
        out += json_string(items[i]);
    }
    return out + "]";
}

std::vector<std::string> strings(const boost::json::value& v) {
    std::vector<std::string> out;
    for (const auto& item : v.as_array()) out.emplace_back(item.as_string().c_str());
    return out;
}

std::string envelope(std::string_view kind, const std::string& payload) {
    return R"({"protocol_version":1,"message_id":")" + random_uuid() +
           R"(","sent_at":"2026-12-15T10:00:00Z","kind":")" + std::string(kind) +
           R"(","payload":)" + payload + "}";
}

}  // namespace

std::string PairingClient::base64(const std::uint8_t* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

PairingClient::PairingClient(std::string client_name, std::vector<std::string> requested,
                             std::string workspace_system_id)
    : pairing_id_(random_uuid()),
      workspace_system_id_(workspace_system_id.empty() ? random_uuid()
                                                       : std::move(workspace_system_id)),
      client_name_(std::move(client_name)),
      requested_(std::move(requested)) {
    RAND_bytes(secret_.data(), 32);
    RAND_bytes(nonce_.data(), 32);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret_.data(), 32);
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, public_.data(), &len);
    EVP_PKEY_free(key);
}

PairingClient::~PairingClient() {
    OPENSSL_cleanse(secret_.data(), secret_.size());
}

std::string PairingClient::start_body() const {
    const std::string payload =
        R"({"pairing_id":")" + pairing_id_ + R"(","workspace_system_id":")" + workspace_system_id_ +
        R"(","client_name":)" + json_string(client_name_) + R"(,"client_ephemeral_public_key":")" +
        base64(public_.data(), 32) + R"(","client_nonce":")" + base64(nonce_.data(), 32) +
        R"(","requested_capabilities":)" + list(requested_) + "}";
    return envelope("pairing.start", payload);
}

std::string PairingClient::accept_challenge(std::string_view response_body) {
    const auto root = boost::json::parse(response_body).as_object();
    if (root.at("kind").as_string() != "pairing.challenge") return "wrong kind";
    const auto& p = root.at("payload").as_object();
    if (p.at("pairing_id").as_string() != pairing_id_) return "wrong pairing id";
    const std::string agent_public_b64(p.at("agent_ephemeral_public_key").as_string().c_str());
    const std::string agent_nonce_b64(p.at("agent_nonce").as_string().c_str());
    const auto available = strings(p.at("available_capabilities"));

    const Bytes agent_public = unbase64(agent_public_b64);
    const Bytes agent_nonce = unbase64(agent_nonce_b64);
    if (agent_public.size() != 32 || agent_nonce.size() != 32) return "wrong key length";

    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret_.data(), 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, agent_public.data(), 32);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
    std::array<std::uint8_t, 32> shared{};
    std::size_t len = 32;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, peer);
    EVP_PKEY_derive(ctx, shared.data(), &len);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(own);

    Bytes salt(nonce_.begin(), nonce_.end());
    salt.insert(salt.end(), agent_nonce.begin(), agent_nonce.end());
    pairing_key_ = hkdf(salt, shared, "quorvane-pairing-key-1");
    OPENSSL_cleanse(shared.data(), shared.size());

    // Sorted, deduplicated, known ids only.
    accepted_.clear();
    for (const auto& id : requested_) {
        if (std::find(available.begin(), available.end(), id) != available.end()) {
            accepted_.push_back(id);
        }
    }
    std::sort(accepted_.begin(), accepted_.end());
    accepted_.erase(std::unique(accepted_.begin(), accepted_.end()), accepted_.end());

    // The twelve members in their canonical (code unit) order.
    const std::string transcript =
        R"({"accepted_capabilities":)" + list(accepted_) + R"(,"agent_ephemeral_public_key":)" +
        json_string(agent_public_b64) + R"(,"agent_nonce":)" + json_string(agent_nonce_b64) +
        R"(,"agent_version":)" +
        json_string(std::string(p.at("agent_version").as_string().c_str())) +
        R"(,"available_capabilities":)" + list(available) + R"(,"client_ephemeral_public_key":)" +
        json_string(base64(public_.data(), 32)) + R"(,"client_name":)" + json_string(client_name_) +
        R"(,"client_nonce":)" + json_string(base64(nonce_.data(), 32)) + R"(,"device_id":)" +
        json_string(std::string(p.at("device_id").as_string().c_str())) + R"(,"pairing_id":)" +
        json_string(pairing_id_) + R"(,"requested_capabilities":)" + list(requested_) +
        R"(,"workspace_system_id":)" + json_string(workspace_system_id_) + "}";
    unsigned int hash_len = 32;
    EVP_Digest(transcript.data(), transcript.size(), transcript_hash_.data(), &hash_len,
               EVP_sha256(), nullptr);

    const auto tag = hmac(pairing_key_, "cmp", transcript_hash_);
    const std::uint32_t n = (std::uint32_t{tag[0]} << 24) | (std::uint32_t{tag[1]} << 16) |
                            (std::uint32_t{tag[2]} << 8) | tag[3];
    char code[8];
    std::snprintf(code, sizeof code, "%06u", n % 1000000u);
    code_ = code;
    return {};
}

std::string PairingClient::confirm_body_with(
    std::optional<std::string> transcript_hash_b64, std::optional<std::string> proof_b64,
    std::optional<std::vector<std::string>> accepted) const {
    const auto proof = hmac(pairing_key_, "client", transcript_hash_);
    const std::string payload = R"({"pairing_id":")" + pairing_id_ + R"(","transcript_hash":")" +
                                transcript_hash_b64.value_or(base64(transcript_hash_.data(), 32)) +
                                R"(","accepted_capabilities":)" +
                                list(accepted.value_or(accepted_)) + R"(,"client_proof":")" +
                                proof_b64.value_or(base64(proof.data(), 32)) + R"("})";
    return envelope("pairing.confirm", payload);
}

std::string PairingClient::confirm_body() const {
    return confirm_body_with(std::nullopt, std::nullopt, std::nullopt);
}

std::string PairingClient::accept_complete(std::string_view response_body) {
    const auto root = boost::json::parse(response_body).as_object();
    if (root.at("kind").as_string() != "pairing.complete") return "wrong kind";
    const auto& p = root.at("payload").as_object();
    if (p.at("pairing_id").as_string() != pairing_id_) return "wrong pairing id";
    if (strings(p.at("granted_capabilities")) != accepted_) return "wrong granted list";
    const auto expected = hmac(pairing_key_, "agent", transcript_hash_);
    if (p.at("agent_proof").as_string() != base64(expected.data(), 32)) return "wrong agent proof";
    credential_id_ = p.at("credential_id").as_string().c_str();
    return {};
}

std::string PairingClient::credential_secret_b64() const {
    const Bytes salt(transcript_hash_.begin(), transcript_hash_.end());
    const auto secret = hkdf(salt, pairing_key_, "quorvane-credential-secret-1");
    return base64(secret.data(), 32);
}

}  // namespace quorvane::pairing::test
