#pragma once

#include "core/base/json/codec.hpp"

#include <cstdint>
#include <string>

namespace quorvane::payloads {

// The request of a user resolution: the login user to resolve.
struct UserResolvePayload {
    std::string username;
};

// A resolved login account on whose behalf a file, terminal, desktop or container operation runs.
struct UserResolvedPayload {
    std::string username;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string home_directory;
    std::string shell;
};

}  // namespace quorvane::payloads

// The wire forms: one declaration per record, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<payloads::UserResolvePayload> {
    using T = payloads::UserResolvePayload;
    static constexpr std::string_view name = "UserResolvePayload";
    static constexpr auto fields = std::make_tuple(field("username", &T::username));
};

template <>
struct Record<payloads::UserResolvedPayload> {
    using T = payloads::UserResolvedPayload;
    static constexpr std::string_view name = "UserResolvedPayload";
    static constexpr auto fields = std::make_tuple(
        field("username", &T::username), field("uid", &T::uid), field("gid", &T::gid),
        field("home_directory", &T::home_directory), field("shell", &T::shell));
};

}  // namespace quorvane::json
