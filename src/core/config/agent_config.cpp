#include "core/config/agent_config.hpp"

#include "core/base/unicode.hpp"

namespace quorvane::config {
namespace {

constexpr std::size_t kMaxLogFilterBytes = 160;
constexpr std::size_t kMinRelayUrlBytes = 6;
constexpr std::size_t kMaxRelayUrlBytes = 512;

bool valid_state_directory(const std::filesystem::path& path) noexcept {
    const auto& text = path.native();
    return !text.empty() && text.front() == '/';
}

bool valid_log_filter(std::string_view filter) noexcept {
    return !base::trim_unicode_whitespace(filter).empty() && filter.size() <= kMaxLogFilterBytes &&
           !base::has_control_character(filter);
}

bool valid_relay_url(std::string_view url) noexcept {
    return url.size() >= kMinRelayUrlBytes && url.size() <= kMaxRelayUrlBytes &&
           url.starts_with("wss://") && !base::has_control_character(url);
}

}  // namespace

std::string_view display_name(TransportMode mode) noexcept {
    switch (mode) {
    case TransportMode::Disabled: return "Disabled";
    case TransportMode::Auto: return "Auto";
    case TransportMode::LocalOnly: return "LocalOnly";
    }
    return "Unknown";
}

std::string_view file_form(TransportMode mode) noexcept {
    switch (mode) {
    case TransportMode::Disabled: return "disabled";
    case TransportMode::Auto: return "auto";
    case TransportMode::LocalOnly: return "local_only";
    }
    return "unknown";
}

AgentConfig AgentConfig::builtin_default() {
    AgentConfig config;
    config.state_directory = std::string(kDefaultStateDirectory);
    return config;
}

Result<void, ConfigError> AgentConfig::validate() const {
    // The relay URL is checked whatever the transport mode: a bad value stops even a
    // `disabled` agent.
    if (!valid_state_directory(state_directory) || port == 0 || !valid_log_filter(log_filter) ||
        !valid_relay_url(relay_url)) {
        return ConfigErrorKind::InvalidValue;
    }
    return {};
}

}  // namespace quorvane::config
