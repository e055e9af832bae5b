#pragma once

#include "core/base/error.hpp"
#include "core/base/json/read_error.hpp"
#include "core/identity/credential_store_error.hpp"

#include <boost/system/result.hpp>

#include <string>
#include <utility>

namespace quorvane::relay {

enum class RelayErrorKind {
    Connection,
    WebSocket,
    Json,
    InvalidMessage,
    InvalidRequest,
    UnknownCredential,
    Cryptography,
    ResponseTooLarge,
    Store,
};

constexpr ErrorInfo describe(RelayErrorKind kind) noexcept {
    using enum RelayErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Connection: return {"Connection", "relay connection failed", true};
    case WebSocket: return {"WebSocket", "relay websocket failed", true};
    case Json: return {"Json", "relay JSON is invalid", true};
    case InvalidMessage: return {"InvalidMessage", "relay message is invalid"};
    case InvalidRequest: return {"InvalidRequest", "managed-system request is invalid"};
    case UnknownCredential: return {"UnknownCredential", "managed-system credential is unknown"};
    case Cryptography: return {"Cryptography", "managed-system cryptography failed"};
    case ResponseTooLarge: return {"ResponseTooLarge", "managed-system response is too large"};
    // The store's own text stands alone: the relay logs and answers it without a prefix.
    case Store: return {"Store", "", true};
    }
    return {"Unknown", "unknown relay error"};
}

// The error of every relay operation, with its common constructions.
class RelayError : public Error<RelayErrorKind> {
public:
    using Error::Error;

    static RelayError connection(std::string text) {
        return {RelayErrorKind::Connection, Cause::text(std::move(text))};
    }
    static RelayError websocket(std::string text) {
        return {RelayErrorKind::WebSocket, Cause::text(std::move(text))};
    }
    static RelayError json(const json::ReadError& error) {
        return {RelayErrorKind::Json, Cause::of(error)};
    }
    static RelayError store(const identity::CredentialStoreError& error) {
        return {RelayErrorKind::Store, Cause::of(error)};
    }
};

template <class T>
using Result = boost::system::result<T, RelayError>;

[[noreturn]] void throw_exception_from_error(const RelayError& e, const boost::source_location&);

}  // namespace quorvane::relay
