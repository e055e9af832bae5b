#include "core/relay/encrypted_envelope.hpp"

#include "core/base/base64.hpp"
#include "core/base/random.hpp"
#include "core/pairing/protocol_labels.hpp"
#include "core/relay/read_json.hpp"

#include <climits>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace quorvane::relay {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// EVP takes int lengths; larger inputs go through in pieces of this size.
constexpr std::size_t kUpdateStep = std::size_t{1} << 30;

// Wipes a buffer that held plaintext or key material when it goes away.
struct WipeOnExit {
    std::string& text;
    ~WipeOnExit() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

bool gcm_update(EVP_CIPHER_CTX* ctx, bool encrypt, unsigned char* out, const std::uint8_t* in,
                std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const std::size_t step = std::min(kUpdateStep, size - done);
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(ctx, out == nullptr ? nullptr : out + done,
                                                   &written, in + done, static_cast<int>(step))
                               : EVP_DecryptUpdate(ctx, out == nullptr ? nullptr : out + done,
                                                   &written, in + done, static_cast<int>(step));
        if (ok != 1) return false;
        done += step;
    }
    return true;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return pairing::as_bytes(text);
}

}  // namespace

Result<EncryptedEnvelope> read_envelope(std::string_view text) {
    return detail::read_json<EncryptedEnvelope>(text);
}

std::string write_envelope(const EncryptedEnvelope& envelope) {
    return json::write(envelope);
}

std::string relay_key_id(const pairing::Bytes32& secret) {
    std::string input(pairing::kRelayKeyIdLabel);
    input.append(secret.begin(), secret.end());
    WipeOnExit wipe{input};
    const pairing::Bytes32 digest = pairing::sha256(bytes_of(input));
    return base::encode_base64(std::span<const std::uint8_t>(digest.data(), 16));
}

Result<credentials::StoredCredential> find_credential_in(
    const std::vector<credentials::StoredCredential>& list, std::string_view key_id) {
    for (const auto& credential : list) {
        auto secret = credentials::decode_secret(credential.secret);
        if (!secret) continue;
        const pairing::Secret32 bytes(*secret);
        pairing::wipe(*secret);
        const std::string candidate = relay_key_id(bytes.bytes());
        if (candidate.size() == key_id.size() &&
            CRYPTO_memcmp(candidate.data(), key_id.data(), key_id.size()) == 0) {
            return credential;
        }
    }
    return RelayErrorKind::UnknownCredential;
}

Result<credentials::StoredCredential> find_credential_by_key_id(
    const credentials::CredentialStore& store, std::string_view key_id) {
    auto list = credentials::load_locked(store);
    if (!list) return RelayError::store(list.error());
    return find_credential_in(*list, key_id);
}

pairing::Secret32 derive_session_key(const pairing::Bytes32& secret, std::string_view device_a,
                                     std::string_view device_b) {
    // string_view compares bytes as unsigned values, a proper prefix first.
    const bool a_first = device_a.compare(device_b) <= 0;
    std::string salt(a_first ? device_a : device_b);
    salt.push_back('\n');
    salt.append(a_first ? device_b : device_a);
    const pairing::Secret32 extracted =
        pairing::hkdf_extract(bytes_of(salt), pairing::Secret32(secret));
    return pairing::hkdf_expand32(extracted, bytes_of(pairing::kRelaySessionLabel));
}

std::string envelope_aad(const EncryptedEnvelope& envelope) {
    std::string aad = std::to_string(envelope.version);
    aad.push_back('\n');
    envelope.message_id.append_to(aad);
    aad.append("\n")
        .append(envelope.sender_device_id)
        .append("\n")
        .append(envelope.recipient_device_id)
        .append("\n")
        .append(envelope.key_id);
    return aad;
}

Result<std::string> decrypt_envelope(const EncryptedEnvelope& envelope,
                                     const pairing::Bytes32& secret) {
    const std::string own_key_id = relay_key_id(secret);
    if (own_key_id.size() != envelope.key_id.size() ||
        CRYPTO_memcmp(own_key_id.data(), envelope.key_id.data(), own_key_id.size()) != 0) {
        return RelayErrorKind::UnknownCredential;
    }
    auto nonce = base::decode_base64(envelope.nonce);
    if (!nonce) return RelayErrorKind::Cryptography;
    auto ciphertext = base::decode_base64(envelope.ciphertext);
    if (!ciphertext) return RelayErrorKind::Cryptography;
    auto tag = base::decode_base64(envelope.tag);
    if (!tag) return RelayErrorKind::Cryptography;
    if (nonce->size() != kNonceBytes || tag->size() != kTagBytes) {
        return RelayErrorKind::Cryptography;
    }

    const pairing::Secret32 key =
        derive_session_key(secret, envelope.sender_device_id, envelope.recipient_device_id);
    const std::string aad = envelope_aad(envelope);

    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return RelayErrorKind::Cryptography;
    std::string plaintext(ciphertext->size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
    int final_size = 0;
    const bool opened =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                            nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce->data()) == 1 &&
        gcm_update(ctx.get(), false, nullptr, bytes_of(aad).data(), aad.size()) &&
        gcm_update(ctx.get(), false, out, ciphertext->data(), ciphertext->size()) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            tag->data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + plaintext.size(), &final_size) == 1;
    if (!opened) {
        // A tag that does not verify yields no plaintext, not even a partial one.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return RelayErrorKind::Cryptography;
    }
    return plaintext;
}

Result<protocol::ManagedRequest> open_envelope(const EncryptedEnvelope& envelope,
                                               const pairing::Bytes32& secret) {
    auto plaintext = decrypt_envelope(envelope, secret);
    if (!plaintext) return plaintext.error();
    WipeOnExit wipe{*plaintext};
    auto request = protocol::read_managed_request(*plaintext);
    if (!request) return RelayError::json(request.error());
    return std::move(*request);
}

Result<EncryptedEnvelope> seal_envelope(std::span<const std::uint8_t> plaintext,
                                        const pairing::Bytes32& secret,
                                        std::string_view own_device_id,
                                        std::string_view peer_device_id) {
    std::array<std::uint8_t, kNonceBytes> nonce{};
    base::fill_random(nonce);

    EncryptedEnvelope envelope;
    envelope.version = kEnvelopeVersion;
    envelope.message_id = base::Uuid::new_v4();
    envelope.sender_device_id = std::string(own_device_id);
    envelope.recipient_device_id = std::string(peer_device_id);
    envelope.key_id = relay_key_id(secret);

    const pairing::Secret32 key = derive_session_key(secret, own_device_id, peer_device_id);
    const std::string aad = envelope_aad(envelope);
    if (plaintext.size() > kMaxSealedBytes || aad.size() > kMaxSealedBytes) {
        return RelayErrorKind::Cryptography;
    }

    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return RelayErrorKind::Cryptography;
    std::vector<std::uint8_t> ciphertext(plaintext.size());
    std::array<std::uint8_t, kTagBytes> tag{};
    int final_size = 0;
    const bool sealed =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                            nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) == 1 &&
        gcm_update(ctx.get(), true, nullptr, bytes_of(aad).data(), aad.size()) &&
        gcm_update(ctx.get(), true, ciphertext.data(), plaintext.data(), plaintext.size()) &&
        EVP_EncryptFinal_ex(ctx.get(), ciphertext.data() + ciphertext.size(), &final_size) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            tag.data()) == 1;
    if (!sealed) return RelayErrorKind::Cryptography;

    envelope.nonce = base::encode_base64(nonce);
    envelope.ciphertext = base::encode_base64(ciphertext);
    envelope.tag = base::encode_base64(tag);
    return envelope;
}

}  // namespace quorvane::relay
