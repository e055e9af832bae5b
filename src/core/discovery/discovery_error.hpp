#pragma once

#include "core/base/error.hpp"

namespace quorvane::discovery {

// The error of starting the advertisement; each kind holds the responder's own error text.
enum class DiscoveryErrorKind { Service, Daemon };

constexpr ErrorInfo describe(DiscoveryErrorKind kind) noexcept {
    using enum DiscoveryErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Service: return {"Service", "failed to construct mDNS service", true};
    case Daemon: return {"Daemon", "failed to operate mDNS responder", true};
    }
    return {"Unknown", "unknown discovery error"};
}

using DiscoveryError = Error<DiscoveryErrorKind>;

}  // namespace quorvane::discovery
