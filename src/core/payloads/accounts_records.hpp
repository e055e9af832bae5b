#pragma once

#include "core/base/json/codec.hpp"
#include "core/payloads/control_enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::payloads {

// The request of an accounts listing: a record without fields.
struct AccountsListPayload {};

struct AuthorizedKeysQueryPayload {
    std::string username;
};

struct AccountControlPayload {
    AccountAction action{};
    std::optional<std::string> username;
    std::optional<std::string> full_name;
    std::optional<std::string> home_directory;
    std::optional<std::string> login_shell;
    std::optional<std::string> primary_group;
    std::vector<std::string> supplementary_groups;
    bool create_home = false;
    bool remove_home = false;
    std::optional<std::string> group_name;
    std::optional<std::string> password;
    std::vector<std::string> authorized_keys;
};

struct AccountPayload {
    std::string username;
    std::uint32_t uid = 0;
    std::uint32_t primary_gid = 0;
    std::optional<std::string> full_name;
    std::string home_directory;
    std::string login_shell;
    bool locked = false;
    bool system_account = false;
    std::vector<std::string> groups;
    bool administrator = false;
    std::optional<std::string> last_login;
    std::uint16_t authorized_key_count = 0;
};

struct GroupPayload {
    std::string name;
    std::uint32_t gid = 0;
    std::vector<std::string> members;
    bool system_group = false;
};

struct AccountsListingPayload {
    std::vector<AccountPayload> users;
    std::vector<GroupPayload> groups;
    bool truncated = false;
};

struct AccountControlledPayload {
    AccountAction action{};
    AccountsListingPayload listing;
};

struct AuthorizedKeysPayload {
    std::string username;
    std::vector<std::string> keys;
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Record<payloads::AccountsListPayload> {
    static constexpr std::string_view name = "AccountsListPayload";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<payloads::AuthorizedKeysQueryPayload> {
    using T = payloads::AuthorizedKeysQueryPayload;
    static constexpr std::string_view name = "AuthorizedKeysQueryPayload";
    static constexpr auto fields = std::make_tuple(field("username", &T::username));
};

template <>
struct Record<payloads::AccountControlPayload> {
    using T = payloads::AccountControlPayload;
    static constexpr std::string_view name = "AccountControlPayload";
    static constexpr auto fields = std::make_tuple(
        field("action", &T::action), field("username", &T::username),
        field("full_name", &T::full_name), field("home_directory", &T::home_directory),
        field("login_shell", &T::login_shell), field("primary_group", &T::primary_group),
        field("supplementary_groups", &T::supplementary_groups),
        field("create_home", &T::create_home), field("remove_home", &T::remove_home),
        field("group_name", &T::group_name), field("password", &T::password),
        field("authorized_keys", &T::authorized_keys));
};

template <>
struct Record<payloads::AccountPayload> {
    using T = payloads::AccountPayload;
    static constexpr std::string_view name = "AccountPayload";
    static constexpr auto fields = std::make_tuple(
        field("username", &T::username), field("uid", &T::uid),
        field("primary_gid", &T::primary_gid), field("full_name", &T::full_name),
        field("home_directory", &T::home_directory), field("login_shell", &T::login_shell),
        field("locked", &T::locked), field("system_account", &T::system_account),
        field("groups", &T::groups), field("administrator", &T::administrator),
        field("last_login", &T::last_login),
        field("authorized_key_count", &T::authorized_key_count));
};

template <>
struct Record<payloads::GroupPayload> {
    using T = payloads::GroupPayload;
    static constexpr std::string_view name = "GroupPayload";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("gid", &T::gid),
                        field("members", &T::members), field("system_group", &T::system_group));
};

template <>
struct Record<payloads::AccountsListingPayload> {
    using T = payloads::AccountsListingPayload;
    static constexpr std::string_view name = "AccountsListingPayload";
    static constexpr auto fields = std::make_tuple(
        field("users", &T::users), field("groups", &T::groups), field("truncated", &T::truncated));
};

template <>
struct Record<payloads::AccountControlledPayload> {
    using T = payloads::AccountControlledPayload;
    static constexpr std::string_view name = "AccountControlledPayload";
    static constexpr auto fields =
        std::make_tuple(field("action", &T::action), field("listing", &T::listing));
};

template <>
struct Record<payloads::AuthorizedKeysPayload> {
    using T = payloads::AuthorizedKeysPayload;
    static constexpr std::string_view name = "AuthorizedKeysPayload";
    static constexpr auto fields =
        std::make_tuple(field("username", &T::username), field("keys", &T::keys));
};

}  // namespace quorvane::json
