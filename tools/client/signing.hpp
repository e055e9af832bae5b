#pragma once

#include "core/base/uuid.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::client {

using Header = std::pair<std::string, std::string>;
using Secret = std::array<std::uint8_t, 32>;

// A client's request signer: one credential id and its 32-byte HMAC key.
class RequestSigner {
public:
    RequestSigner(base::Uuid credential_id, const Secret& secret);
    ~RequestSigner();
    RequestSigner(const RequestSigner&) = default;
    RequestSigner& operator=(const RequestSigner&) = default;

    const base::Uuid& credential_id() const noexcept { return credential_id_; }

    // The four signing headers of one request with a fresh message id, sent now. `path` is the
    // route's path as the agent knows it; a GET signs the empty body.
    std::vector<Header> sign(std::string_view method, std::string_view path,
                             std::string_view body) const;
    // The same with the message id and the sent-at text given.
    std::vector<Header> sign(std::string_view method, std::string_view path, std::string_view body,
                             const base::Uuid& message_id, std::string_view sent_at) const;

private:
    base::Uuid credential_id_;
    Secret secret_;
};

}  // namespace quorvane::client
