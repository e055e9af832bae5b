#pragma once

#include "core/api/daemon_context.hpp"
#include "core/api_error/api_error.hpp"
#include "core/base/uuid.hpp"
#include "core/protocol/response.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::api {

template <class T>
using ApiResult = boost::system::result<T, api_error::ApiError>;

inline constexpr std::string_view kCredentialIdHeader = "x-quorvane-credential-id";
inline constexpr std::string_view kMessageIdHeader = "x-quorvane-message-id";
inline constexpr std::string_view kSentAtHeader = "x-quorvane-sent-at";
inline constexpr std::string_view kSignatureHeader = "x-quorvane-signature";

inline constexpr std::size_t kMaxAuthHeaderBytes = 512;
// A signature is accepted this many whole seconds before or after now.
inline constexpr std::int64_t kMaxClockSkewSeconds = 60;

// The first value of a signing header: 1 to 512 bytes of TAB or visible ASCII (0x20 to 0x7E).
ApiResult<std::string_view> read_auth_header(const std::vector<protocol::Header>& headers,
                                             std::string_view name);

// Whom a request was authenticated as: the credential and the capabilities of the record that
// the signature was checked against (its secret stays behind). The further capability rules of
// the request read this, so one request reads credentials.json once.
struct Caller {
    base::Uuid credential_id;
    std::vector<std::string> granted_capabilities;

    // Byte for byte: no prefixes, wildcards or case folding.
    bool grants(std::string_view capability) const noexcept;
};

// Proves that the request was signed within a minute by a stored credential that holds
// `capability` (when one is named), and that its message id was not presented in the last
// 300 s. `method` and `path` are the route's own constants, never the request line. The
// capability is decided before the signature. Returns the signer, as its record stood.
ApiResult<Caller> authenticate_request(const DaemonContext& state,
                                       const std::vector<protocol::Header>& headers,
                                       std::string_view method, std::string_view path,
                                       std::string_view body,
                                       std::optional<std::string_view> capability);

// A second capability after authentication, from the record the authentication read.
ApiResult<void> require_capability(const Caller& caller, std::string_view capability);

}  // namespace quorvane::api
