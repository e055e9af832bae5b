#pragma once

// The account messages: the listing, one user's authorized keys and the account actions.

#include "core/base/json/codec.hpp"
#include "core/payloads/accounts_records.hpp"
#include "core/root_helper/messages/shared.hpp"

#include <string>

namespace quorvane::root_helper {

namespace response {

struct AccountsListing {
    payloads::AccountsListingPayload payload;
};
struct AuthorizedKeys {
    payloads::AuthorizedKeysPayload payload;
};
struct AccountControlled {
    payloads::AccountControlledPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct AccountsList {
    using Answer = response::AccountsListing;
};
struct AuthorizedKeys {
    using Answer = response::AuthorizedKeys;
    std::string username;
};
struct AccountControl {
    using Answer = response::AccountControlled;
    payloads::AccountControlPayload request;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::AccountsList> {
    static constexpr std::string_view name = "AccountsList";
    static constexpr std::string_view tag = "accounts_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::AuthorizedKeys> {
    using T = root_helper::request::AuthorizedKeys;
    static constexpr std::string_view name = "AuthorizedKeys";
    static constexpr std::string_view tag = "authorized_keys";
    static constexpr auto fields = std::make_tuple(field("username", &T::username));
};
template <>
struct Record<root_helper::request::AccountControl> {
    using T = root_helper::request::AccountControl;
    static constexpr std::string_view name = "AccountControl";
    static constexpr std::string_view tag = "account_control";
    static constexpr auto fields = std::make_tuple(field("request", &T::request));
};
template <>
struct Record<root_helper::response::AccountsListing>
    : RootHelperPayloadRecord<root_helper::response::AccountsListing> {
    static constexpr std::string_view name = "AccountsListing";
    static constexpr std::string_view tag = "accounts_listing";
};
template <>
struct Record<root_helper::response::AuthorizedKeys>
    : RootHelperPayloadRecord<root_helper::response::AuthorizedKeys> {
    static constexpr std::string_view name = "AuthorizedKeys";
    static constexpr std::string_view tag = "authorized_keys";
};
template <>
struct Record<root_helper::response::AccountControlled>
    : RootHelperPayloadRecord<root_helper::response::AccountControlled> {
    static constexpr std::string_view name = "AccountControlled";
    static constexpr std::string_view tag = "account_controlled";
};

}  // namespace quorvane::json
