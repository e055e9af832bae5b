#pragma once

#include "core/payloads/identity_records.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace quorvane::protocol {

// How the identity catalogue describes a capability the agent advertises.
struct Advertisement {
    payloads::CapabilityRisk risk;
    bool requires_elevation;
};

// A capability id and, if the agent advertises it, its catalogue entry. Ids are compared byte
// for byte. Every capability can be granted at pairing, advertised or not; requests are checked
// against the capabilities granted, never against the catalogue.
struct Capability {
    std::string_view id;
    std::optional<Advertisement> advertised;
};

namespace capabilities {
inline constexpr std::string_view kSystemHeartbeat = "system.heartbeat";
inline constexpr std::string_view kSystemInventory = "system.inventory";
inline constexpr std::string_view kTerminalPty = "terminal.pty";
inline constexpr std::string_view kTerminalRoot = "terminal.root";
inline constexpr std::string_view kFilesRead = "files.read";
inline constexpr std::string_view kFilesWrite = "files.write";
inline constexpr std::string_view kUserContext = "user.context";
inline constexpr std::string_view kServicesRead = "services.read";
inline constexpr std::string_view kServicesControl = "services.control";
inline constexpr std::string_view kLogsRead = "logs.read";
inline constexpr std::string_view kPackagesRead = "packages.read";
inline constexpr std::string_view kPackagesManage = "packages.manage";
inline constexpr std::string_view kProcessesRead = "processes.read";
inline constexpr std::string_view kProcessesControl = "processes.control";
inline constexpr std::string_view kStorageRead = "storage.read";
inline constexpr std::string_view kNetworkRead = "network.read";
inline constexpr std::string_view kNetworkManage = "network.manage";
inline constexpr std::string_view kAccountsRead = "accounts.read";
inline constexpr std::string_view kAccountsManage = "accounts.manage";
inline constexpr std::string_view kSchedulesRead = "schedules.read";
inline constexpr std::string_view kSchedulesManage = "schedules.manage";
inline constexpr std::string_view kDesktopControl = "desktop.control";
inline constexpr std::string_view kDesktopView = "desktop.view";
}  // namespace capabilities

// Every capability: the advertised ones in the catalogue's order, then the two that pairing
// grants but the catalogue leaves out.
inline constexpr auto kAllCapabilities = [] {
    namespace c = capabilities;
    using enum payloads::CapabilityRisk;
    return std::to_array<Capability>({
        {c::kSystemHeartbeat, Advertisement{ReadOnly, false}},
        {c::kSystemInventory, Advertisement{ReadOnly, false}},
        {c::kTerminalPty, Advertisement{Interactive, false}},
        {c::kTerminalRoot, Advertisement{Destructive, true}},
        {c::kFilesRead, Advertisement{ReadOnly, false}},
        {c::kFilesWrite, Advertisement{Mutating, false}},
        {c::kUserContext, Advertisement{Interactive, true}},
        {c::kServicesRead, Advertisement{ReadOnly, false}},
        {c::kServicesControl, Advertisement{Mutating, true}},
        {c::kLogsRead, Advertisement{ReadOnly, true}},
        {c::kPackagesRead, Advertisement{ReadOnly, true}},
        {c::kPackagesManage, Advertisement{Mutating, true}},
        {c::kProcessesRead, Advertisement{ReadOnly, true}},
        {c::kProcessesControl, Advertisement{Destructive, true}},
        {c::kStorageRead, Advertisement{ReadOnly, false}},
        {c::kNetworkRead, Advertisement{ReadOnly, false}},
        {c::kNetworkManage, Advertisement{Destructive, true}},
        {c::kAccountsRead, Advertisement{ReadOnly, false}},
        {c::kAccountsManage, Advertisement{Destructive, true}},
        {c::kSchedulesRead, Advertisement{ReadOnly, false}},
        {c::kSchedulesManage, Advertisement{Destructive, true}},
        {c::kDesktopControl, std::nullopt},
        {c::kDesktopView, std::nullopt},
    });
}();

}  // namespace quorvane::protocol
