#pragma once

#include "core/base/error.hpp"

namespace quorvane::local_https {

// How the local HTTPS transport ends when it cannot be set up or stops serving. Each kind prints
// its text, ": " and the text of the error it holds.
enum class LocalHttpsErrorKind { Security, LoadTls, Discovery, Serve };

constexpr ErrorInfo describe(LocalHttpsErrorKind kind) noexcept {
    using enum LocalHttpsErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Security: return {"Security", "security initialization failed", true};
    case LoadTls: return {"LoadTls", "failed to load TLS configuration", true};
    case Discovery: return {"Discovery", "mDNS publication failed", true};
    case Serve: return {"Serve", "HTTPS server failed", true};
    }
    return {"Unknown", "unknown local HTTPS error"};
}

using LocalHttpsError = Error<LocalHttpsErrorKind>;

}  // namespace quorvane::local_https
