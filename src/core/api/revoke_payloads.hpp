#pragma once

#include "core/base/json/base_codecs.hpp"
#include "core/base/json/traits.hpp"
#include "core/base/uuid.hpp"

#include <string_view>
#include <tuple>

namespace quorvane::api {

// The request of a revocation names nothing: the signing credential is the one removed. It reads
// from any object (every member skipped) or from an empty array.
struct PairingRevokePayload {};

// The reply: the id of the credential that was removed.
struct PairingRevokedPayload {
    base::Uuid credential_id;
};

}  // namespace quorvane::api

template <>
struct quorvane::json::Record<quorvane::api::PairingRevokePayload> {
    static constexpr std::string_view name = "PairingRevokePayload";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct quorvane::json::Record<quorvane::api::PairingRevokedPayload> {
    using T = quorvane::api::PairingRevokedPayload;
    static constexpr std::string_view name = "PairingRevokedPayload";
    static constexpr auto fields = std::make_tuple(field("credential_id", &T::credential_id));
};
