#pragma once

#include "core/base/error.hpp"

namespace quorvane::pairing {

// The one error of the pairing module. The wrapping kinds hold the base64 decoder's error, a
// ValidationError, a JSON error or a CredentialStoreError as their cause.
enum class PairingErrorKind {
    WindowClosed,
    Expired,
    UnknownPairing,
    OperatorRejected,
    CapabilityMismatch,
    TranscriptMismatch,
    InvalidProof,
    InvalidWindowDuration,
    StatePoisoned,
    InvalidBase64,
    InvalidLength,
    InvalidKey,
    KeyDerivation,
    InvalidContract,
    Canonicalize,
    EncodeControl,
    DecodeControl,
    ControlFileMissing,
    Store,
    ClientGone,
};

constexpr ErrorInfo describe(PairingErrorKind kind) noexcept {
    using enum PairingErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case WindowClosed: return {"WindowClosed", "pairing window is closed"};
    case Expired: return {"Expired", "pairing session expired"};
    case UnknownPairing: return {"UnknownPairing", "unknown pairing session"};
    case OperatorRejected: return {"OperatorRejected", "Linux operator rejected pairing"};
    case CapabilityMismatch:
        return {"CapabilityMismatch", "accepted capabilities do not match the negotiated set"};
    case TranscriptMismatch: return {"TranscriptMismatch", "pairing transcript does not match"};
    case InvalidProof: return {"InvalidProof", "invalid pairing proof"};
    case InvalidWindowDuration: return {"InvalidWindowDuration", "invalid pairing window duration"};
    case StatePoisoned: return {"StatePoisoned", "pairing state lock is poisoned"};
    case InvalidBase64: return {"InvalidBase64", "invalid base64", true};
    case InvalidLength: return {"InvalidLength", "expected exactly 32 bytes"};
    case InvalidKey: return {"InvalidKey", "invalid HMAC key"};
    case KeyDerivation: return {"KeyDerivation", "key derivation failed"};
    case InvalidContract: return {"InvalidContract", "contract validation failed", true};
    case Canonicalize: return {"Canonicalize", "failed to canonicalize pairing transcript", true};
    case EncodeControl: return {"EncodeControl", "failed to encode pairing control state", true};
    case DecodeControl: return {"DecodeControl", "failed to decode pairing control state", true};
    case ControlFileMissing: return {"ControlFileMissing", "pairing control file is not present"};
    case Store: return {"Store", "pairing state storage failed", true};
    case ClientGone: return {"ClientGone", "the client closed the connection"};
    }
    return {"Unknown", "unknown pairing error"};
}

using PairingError = Error<PairingErrorKind>;
template <class T>
using Result = boost::system::result<T, PairingError>;

}  // namespace quorvane::pairing
