#pragma once

// The user messages: the account record of a login user the agent may work for.

#include "core/base/json/codec.hpp"
#include "core/payloads/users_records.hpp"
#include "core/root_helper/messages/shared.hpp"

#include <string>

namespace quorvane::root_helper {

namespace response {

struct UserResolved {
    payloads::UserResolvedPayload user;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct ResolveUser {
    using Answer = response::UserResolved;
    std::string username;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::ResolveUser> {
    using T = root_helper::request::ResolveUser;
    static constexpr std::string_view name = "ResolveUser";
    static constexpr std::string_view tag = "resolve_user";
    static constexpr auto fields = std::make_tuple(field("username", &T::username));
};
template <>
struct Record<root_helper::response::UserResolved> {
    using T = root_helper::response::UserResolved;
    static constexpr std::string_view name = "UserResolved";
    static constexpr std::string_view tag = "user_resolved";
    static constexpr auto fields = std::make_tuple(field("user", &T::user));
};

}  // namespace quorvane::json
