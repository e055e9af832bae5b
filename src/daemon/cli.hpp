#pragma once

#include "core/base/version.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane::daemon {

inline constexpr std::string_view kProgramName = "quorvane-linux-agent";
inline constexpr std::string_view kVersion = base::kAgentVersion;
inline constexpr std::string_view kDefaultConfigPath = "/etc/quorvane-linux-agent/agent.toml";

// The subcommands, in the order of the help listing.
enum class CommandKind {
    Run,
    Doctor,
    PrintIdentity,
    Pair,
    PairOnInstall,
    RootHelper,
    UserWorker,
    DesktopSession,
};

// "run", "doctor", "print-identity", ...
std::string_view subcommand_name(CommandKind kind) noexcept;
// Only the first five subcommands take --state-dir.
constexpr bool takes_state_dir(CommandKind kind) noexcept {
    return kind == CommandKind::Run || kind == CommandKind::Doctor ||
           kind == CommandKind::PrintIdentity || kind == CommandKind::Pair ||
           kind == CommandKind::PairOnInstall;
}

struct Command {
    CommandKind kind = CommandKind::Run;
    std::optional<std::filesystem::path> state_dir;
};

// A successful parse.
struct Cli {
    std::filesystem::path config{std::string(kDefaultConfigPath)};
    Command command;
};

// The parser ended the process instead: help or version (status 0, standard output), or a usage
// error (status 2, standard error). `text` is what to write.
struct ParserExit {
    int status = 0;
    std::string text;
    bool to_stderr = false;
};

// Parses the process arguments (the first is the program's own name). Reads no file.
std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace quorvane::daemon
