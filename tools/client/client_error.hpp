#pragma once

#include "core/base/error.hpp"

namespace quorvane::client {

// Errors of the client side: its credential file, the TLS connection, the HTTP exchange and the
// pairing handshake.
enum class ClientErrorKind {
    CredentialFileExists,
    CreateCredentialFile,
    WriteCredentialFile,
    ReadCredentialFile,
    UnsafeCredentialFile,
    DecodeCredentialFile,
    Connect,
    Tls,
    CertificateMismatch,
    Http,
    Pairing,
};

constexpr ErrorInfo describe(ClientErrorKind kind) noexcept {
    using enum ClientErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case CredentialFileExists:
        return {"CredentialFileExists", "credential file already exists (remove it to pair again)"};
    case CreateCredentialFile:
        return {"CreateCredentialFile", "failed to create credential file", true};
    case WriteCredentialFile:
        return {"WriteCredentialFile", "failed to write credential file", true};
    case ReadCredentialFile: return {"ReadCredentialFile", "failed to read credential file", true};
    case UnsafeCredentialFile: return {"UnsafeCredentialFile", "unsafe credential file", true};
    case DecodeCredentialFile:
        return {"DecodeCredentialFile", "failed to decode credential file", true};
    case Connect: return {"Connect", "failed to connect to the agent", true};
    case Tls: return {"Tls", "TLS failure", true};
    case CertificateMismatch:
        return {"CertificateMismatch", "the agent's TLS certificate is not the expected one", true};
    case Http: return {"Http", "HTTP exchange failed", true};
    case Pairing: return {"Pairing", "pairing failed", true};
    }
    return {"Unknown", "unknown client error"};
}

using ClientError = Error<ClientErrorKind>;

template <class T>
using Result = boost::system::result<T, ClientError>;

inline ClientError client_error(ClientErrorKind kind, std::string text) {
    return ClientError{kind, Cause::text(std::move(text))};
}

}  // namespace quorvane::client
