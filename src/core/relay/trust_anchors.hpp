#pragma once

#include "core/base/error.hpp"

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <span>
#include <string_view>

namespace quorvane::relay {

// The root certificates the relay's server chain is checked against, as PEM texts. The build
// generates the table from a fixed bundle (by default the distribution's Mozilla root set); the
// system's certificate store is never consulted.
std::span<const std::string_view> compiled_trust_anchors() noexcept;

// The client TLS context of the relay connection: TLS 1.2 or 1.3 (the process TLS policy when
// one is installed), the peer verified against exactly `anchors`, no client certificate, no
// ALPN. A certificate that does not read is an error naming it.
quorvane::Result<std::shared_ptr<boost::asio::ssl::context>, Cause> build_relay_tls_context(
    std::span<const std::string_view> anchors);

}  // namespace quorvane::relay
