#pragma once

// Independent computations with OpenSSL's primitives, so that the relay module is checked
// against values it did not compute itself.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::test_support::reference {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes x25519_public(const Bytes& secret) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()),
        EVP_PKEY_free);
    Bytes out(32);
    std::size_t len = out.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len), 1);
    return out;
}

inline Bytes x25519_shared(const Bytes& secret, const Bytes& peer_public) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(),
                                    peer_public.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    Bytes out(32);
    std::size_t len = out.size();
    EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), 1);
    EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out.data(), &len), 1);
    return out;
}

// HKDF-SHA-256, extract and expand, 32 bytes out.
inline Bytes hkdf_sha256(const Bytes& salt, const Bytes& ikm, std::string_view info) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                          EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                  EVP_KDF_CTX_free);
    char digest[] = "SHA256";
    // An empty salt is passed as one zero-length octet string; HKDF treats it as HashLen zeros.
    std::uint8_t none = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                          ikm.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, salt.empty() ? &none : const_cast<std::uint8_t*>(salt.data()),
            salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(32);
    EXPECT_EQ(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), 1);
    return out;
}

inline Bytes hmac_sha256(const Bytes& key, std::string_view data) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                          EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()),
                                                                  EVP_MAC_CTX_free);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_MAC_init(ctx.get(), key.data(), key.size(), params), 1);
    EXPECT_EQ(
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()),
        1);
    Bytes out(32);
    std::size_t len = 0;
    EXPECT_EQ(EVP_MAC_final(ctx.get(), out.data(), &len, out.size()), 1);
    return out;
}

inline Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int len = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr), 1);
    return out;
}

// AES-256-GCM: ciphertext followed by the 16-byte tag.
inline Bytes aes_gcm_seal(const Bytes& key, const Bytes& nonce, std::string_view aad,
                          const Bytes& plaintext) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int len = 0;
    Bytes out(plaintext.size() + 16);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()),
              1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                                reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())),
              1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(),
                                static_cast<int>(plaintext.size())),
              1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len), 1);
    EXPECT_EQ(
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size()), 1);
    return out;
}

// The plaintext, or nothing when the tag does not verify.
inline std::optional<Bytes> aes_gcm_open(const Bytes& key, const Bytes& nonce, std::string_view aad,
                                         const Bytes& ciphertext, Bytes tag) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int len = 0;
    Bytes out(ciphertext.size());
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                      static_cast<int>(aad.size()));
    EVP_DecryptUpdate(ctx.get(), out.data(), &len, ciphertext.data(),
                      static_cast<int>(ciphertext.size()));
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) return std::nullopt;
    return out;
}

// The labels of the relay's key derivations, and the keys the app derives with them.
inline constexpr std::string_view kRelayKeyIdLabel = "quorvane-relay-key-id-v1";
inline constexpr std::string_view kRelaySessionLabel = "quorvane-relay-e2e-session-key-1";
inline constexpr std::string_view kRelayProofLabel = "quorvane-relay-auth-proof-key-v1";

// The key id of a pairing secret: the first 16 bytes of SHA-256(label || secret), as raw bytes.
inline Bytes relay_key_id(std::span<const std::uint8_t> secret) {
    Bytes input = bytes_of(kRelayKeyIdLabel);
    input.insert(input.end(), secret.begin(), secret.end());
    const Bytes digest = sha256(input);
    return Bytes(digest.begin(), digest.begin() + 16);
}

// The session key of two device ids: HKDF over the secret, salted with the ids in order.
inline Bytes relay_session_key(std::span<const std::uint8_t> secret, const std::string& low,
                               const std::string& high) {
    return hkdf_sha256(bytes_of(low + "\n" + high), Bytes(secret.begin(), secret.end()),
                       kRelaySessionLabel);
}

}  // namespace quorvane::test_support::reference
