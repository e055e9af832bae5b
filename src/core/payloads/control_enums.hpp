#pragma once

// The enumerations that control requests carry (what to do with a package, a service, a
// process, a schedule, an account or the network), with the wire name of every member in index
// order. Names travel as JSON strings holding exactly the name: no trimming, no case folding, no
// numeric form. Every reader and writer of these payloads, on the HTTPS path and on the helper
// socket, uses these tables. They live below the payload records that carry them.

#include "core/base/json/traits.hpp"

#include <array>

namespace quorvane::payloads {

enum class PackageActionKind { Install, Update, Remove, UpdateAll };
enum class PackagesQueryKind { Installed, Updates, Search };
enum class ScheduleKind { SystemdTimer, Cron };
enum class ScheduleAction { Create, Update, Enable, Disable, RunNow, Delete };
enum class ServiceAction { Start, Stop, Restart, Enable, Disable };
enum class ProcessAction { Terminate, Kill };
enum class NetworkAction {
    LinkUp,
    LinkDown,
    AddressAdd,
    AddressRemove,
    RouteAdd,
    RouteRemove,
    DnsSet,
    DnsRevert,
    FirewallPortOpen,
    FirewallPortClose,
    FirewallPortReplace,
};
enum class AccountAction {
    UserCreate,
    UserUpdate,
    UserDelete,
    UserLock,
    UserUnlock,
    PasswordSet,
    GroupCreate,
    GroupDelete,
    GroupMemberAdd,
    GroupMemberRemove,
    AuthorizedKeysReplace,
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Enum<payloads::PackageActionKind> {
    using E = payloads::PackageActionKind;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::Install, "install"},
        {E::Update, "update"},
        {E::Remove, "remove"},
        {E::UpdateAll, "update_all"},
    });
};

template <>
struct Enum<payloads::PackagesQueryKind> {
    using E = payloads::PackagesQueryKind;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::Installed, "installed"},
        {E::Updates, "updates"},
        {E::Search, "search"},
    });
};

template <>
struct Enum<payloads::ScheduleKind> {
    using E = payloads::ScheduleKind;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::SystemdTimer, "systemd_timer"},
        {E::Cron, "cron"},
    });
};

template <>
struct Enum<payloads::ScheduleAction> {
    using E = payloads::ScheduleAction;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::Create, "create"},
        {E::Update, "update"},
        {E::Enable, "enable"},
        {E::Disable, "disable"},
        {E::RunNow, "run_now"},
        {E::Delete, "delete"},
    });
};

template <>
struct Enum<payloads::ServiceAction> {
    using E = payloads::ServiceAction;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::Start, "start"},
        {E::Stop, "stop"},
        {E::Restart, "restart"},
        {E::Enable, "enable"},
        {E::Disable, "disable"},
    });
};

template <>
struct Enum<payloads::ProcessAction> {
    using E = payloads::ProcessAction;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::Terminate, "terminate"},
        {E::Kill, "kill"},
    });
};

template <>
struct Enum<payloads::NetworkAction> {
    using E = payloads::NetworkAction;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::LinkUp, "link_up"},
        {E::LinkDown, "link_down"},
        {E::AddressAdd, "address_add"},
        {E::AddressRemove, "address_remove"},
        {E::RouteAdd, "route_add"},
        {E::RouteRemove, "route_remove"},
        {E::DnsSet, "dns_set"},
        {E::DnsRevert, "dns_revert"},
        {E::FirewallPortOpen, "firewall_port_open"},
        {E::FirewallPortClose, "firewall_port_close"},
        {E::FirewallPortReplace, "firewall_port_replace"},
    });
};

template <>
struct Enum<payloads::AccountAction> {
    using E = payloads::AccountAction;
    static constexpr auto values = std::to_array<EnumName<E>>({
        {E::UserCreate, "user_create"},
        {E::UserUpdate, "user_update"},
        {E::UserDelete, "user_delete"},
        {E::UserLock, "user_lock"},
        {E::UserUnlock, "user_unlock"},
        {E::PasswordSet, "password_set"},
        {E::GroupCreate, "group_create"},
        {E::GroupDelete, "group_delete"},
        {E::GroupMemberAdd, "group_member_add"},
        {E::GroupMemberRemove, "group_member_remove"},
        {E::AuthorizedKeysReplace, "authorized_keys_replace"},
    });
};

}  // namespace quorvane::json
