#include "client/credential_signer.hpp"

#include "core/credentials/credential_store.hpp"

#include <openssl/crypto.h>

namespace quorvane::client {

Result<RequestSigner> signer_of(const ClientCredential& credential) {
    auto secret = credentials::decode_secret(credential.secret);
    if (!secret) {
        return ClientError{ClientErrorKind::DecodeCredentialFile, Cause::of(secret.error())};
    }
    RequestSigner signer(credential.credential_id, *secret);
    OPENSSL_cleanse(secret->data(), secret->size());
    return signer;
}

}  // namespace quorvane::client
