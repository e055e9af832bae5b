#pragma once

#include "core/base/error.hpp"

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <memory>
#include <string_view>

namespace quorvane::local_https {

// The ALPN names the server offers, in order of preference.
inline constexpr std::string_view kAlpnHttp2 = "h2";
inline constexpr std::string_view kAlpnHttp11 = "http/1.1";

// The server's TLS configuration from the two PEM files: every certificate of the certificate
// file as the chain, exactly one private key (PKCS #8, PKCS #1 or SEC1), no client
// certificates, ALPN "h2" then "http/1.1", and the process TLS policy. Blocking: it reads the
// files. A failure carries the system's or the TLS library's text.
Result<std::shared_ptr<boost::asio::ssl::context>, Cause> build_server_tls_context(
    const std::filesystem::path& certificate_file, const std::filesystem::path& private_key_file);

// The same from PEM texts already in memory.
Result<std::shared_ptr<boost::asio::ssl::context>, Cause> build_server_tls_context_from_pem(
    std::string_view certificate_pem, std::string_view private_key_pem);

}  // namespace quorvane::local_https
