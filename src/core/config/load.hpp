#pragma once

#include "core/base/error.hpp"
#include "core/config/agent_config.hpp"
#include "core/config/config_error.hpp"

#include <filesystem>
#include <string_view>

namespace quorvane::config {

// Reads, decodes and checks agent.toml at `path` (symbolic links followed). The file must be a
// regular file of at most kMaxConfigBytes.
Result<AgentConfig, ConfigError> load(const std::filesystem::path& path);

// Decodes and checks the bytes of a configuration file: valid UTF-8 without ASCII control
// characters other than tab and the line ends (else `Read`), TOML, only the six keys at the top
// level, then validate().
Result<AgentConfig, ConfigError> parse(std::string_view bytes);

}  // namespace quorvane::config
