#pragma once

#include "core/base/error.hpp"

namespace quorvane::identity {

// Errors of every state file other than device-id: the atomic state write, the TLS identity,
// the credential store, the relay identity file and the relay floors.
enum class CredentialStoreErrorKind {
    CreateDirectory,
    ReadMetadata,
    UnsafePath,
    SetPermissions,
    CreateFile,
    Write,
    Read,
    Rename,
    GenerateTls,
    DecodeCertificate,
    IncompleteTlsIdentity,
    DecodeCredentials,
    EncodeCredentials,
    InvalidCredentialSecret,
    InvalidCredentialSecretLength,
    InvalidCredential,
    InvalidRelayIdentity,
    DecodeRelayFloors,
    TooManyCredentials,
    CredentialLock,
};

constexpr ErrorInfo describe(CredentialStoreErrorKind kind) noexcept {
    using enum CredentialStoreErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case CreateDirectory: return {"CreateDirectory", "failed to create state directory", true};
    case ReadMetadata: return {"ReadMetadata", "failed to inspect state path", true};
    case UnsafePath: return {"UnsafePath", "unsafe state path"};
    case SetPermissions: return {"SetPermissions", "failed to set state permissions", true};
    case CreateFile: return {"CreateFile", "failed to create state file", true};
    case Write: return {"Write", "failed to write state file", true};
    case Read: return {"Read", "failed to read state file", true};
    case Rename: return {"Rename", "failed to replace state file", true};
    case GenerateTls: return {"GenerateTls", "failed to generate TLS identity", true};
    case DecodeCertificate: return {"DecodeCertificate", "failed to decode TLS certificate", true};
    case IncompleteTlsIdentity:
        return {"IncompleteTlsIdentity",
                "TLS certificate and private key must either both exist or both be absent"};
    case DecodeCredentials: return {"DecodeCredentials", "failed to decode credentials", true};
    case EncodeCredentials: return {"EncodeCredentials", "failed to encode credentials", true};
    case InvalidCredentialSecret:
        return {"InvalidCredentialSecret", "credential secret is not canonical base64", true};
    case InvalidCredentialSecretLength:
        return {"InvalidCredentialSecretLength", "credential secret must contain 32 bytes"};
    case InvalidCredential: return {"InvalidCredential", "stored credential is invalid"};
    case InvalidRelayIdentity:
        return {"InvalidRelayIdentity", "relay identity must contain 32 bytes"};
    case DecodeRelayFloors: return {"DecodeRelayFloors", "failed to decode relay floors", true};
    case TooManyCredentials: return {"TooManyCredentials", "credential limit reached"};
    case CredentialLock: return {"CredentialLock", "credential store lock is unavailable"};
    }
    return {"Unknown", "unknown credential store error"};
}

using CredentialStoreError = Error<CredentialStoreErrorKind>;

}  // namespace quorvane::identity
