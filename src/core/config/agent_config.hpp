#pragma once

#include "core/base/error.hpp"
#include "core/config/config_error.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::config {

enum class TransportMode : std::uint8_t { Disabled = 0, Auto = 1, LocalOnly = 2 };

// "Disabled", "Auto", "LocalOnly": the names the doctor report prints.
std::string_view display_name(TransportMode mode) noexcept;
// "disabled", "auto", "local_only": the forms written in agent.toml.
std::string_view file_form(TransportMode mode) noexcept;

inline constexpr std::string_view kDefaultStateDirectory = "/var/lib/quorvane-linux-agent";
inline constexpr std::uint16_t kDefaultPort = 53419;
// A placeholder under the reserved ".invalid" domain: it passes the checks and never resolves,
// so an agent switched to `auto` without a relay of its own fails visibly and retries.
inline constexpr std::string_view kDefaultRelayUrl = "wss://relay.quorvane.invalid/v1/agent";
inline constexpr std::string_view kDefaultLogFilter = "info";
// agent.toml is refused above this size, checked from the metadata before reading.
inline constexpr std::uint64_t kMaxConfigBytes = 65536;

// The agent's settings; a plain value that is copied freely.
struct AgentConfig {
    std::filesystem::path state_directory;
    boost::asio::ip::address bind_address = boost::asio::ip::address_v4::any();
    std::uint16_t port = kDefaultPort;
    TransportMode transport_mode = TransportMode::Disabled;
    std::string relay_url = std::string(kDefaultRelayUrl);
    std::string log_filter = std::string(kDefaultLogFilter);

    // What applies when there is no file at the default configuration path.
    static AgentConfig builtin_default();

    // The checks on the values; every failure is InvalidValue, which does not say which key.
    Result<void, ConfigError> validate() const;

    friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

}  // namespace quorvane::config
