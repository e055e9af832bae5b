#include "daemon/cli.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <sstream>

namespace quorvane::daemon {
namespace {

struct SubcommandSpec {
    CommandKind kind;
    const char* name;
    const char* description;
    bool hidden;
};

constexpr std::array kSubcommands{
    SubcommandSpec{CommandKind::Run, "run",
                   "Initialize state and wait for systemd shutdown signals", false},
    SubcommandSpec{CommandKind::Doctor, "doctor",
                   "Validate configuration and stable identity storage", false},
    SubcommandSpec{CommandKind::PrintIdentity, "print-identity",
                   "Print a Protocol v1 identity envelope without opening a transport", false},
    SubcommandSpec{CommandKind::Pair, "pair",
                   "Open a five-minute local pairing window and confirm the comparison code",
                   false},
    SubcommandSpec{CommandKind::PairOnInstall, "pair-on-install",
                   "Open the bounded first-install pairing window without a second customer "
                   "command",
                   true},
    SubcommandSpec{CommandKind::RootHelper, "root-helper",
                   "Run the local-only privileged helper. Intended for the packaged systemd unit",
                   false},
    SubcommandSpec{CommandKind::UserWorker, "user-worker",
                   "Execute one strictly bounded file operation as the current login user", true},
    SubcommandSpec{CommandKind::DesktopSession, "desktop-session",
                   "Host one graphical desktop session inside the selected login session", true},
};

// CLI11's help, with the subcommands listed before the options and the required subcommand
// shown as such (the parser itself takes "none" so that unknown names are reported as such).
class HelpFormatter final : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        std::ostringstream out;
        out << make_description(app);
        std::string usage = make_usage(app, name);
        if (app->get_parent() == nullptr) {
            if (auto at = usage.find("[SUBCOMMAND]"); at != std::string::npos) {
                usage.replace(at, 12, "SUBCOMMAND");
            }
        }
        out << usage << make_positionals(app) << make_subcommands(app, mode)
            << make_groups(app, mode) << '\n'
            << make_footer(app);
        return out.str();
    }
};

std::string refuse_empty(const std::string& value) {
    return value.empty() ? std::string("an empty value is not allowed") : std::string();
}

// The help of exactly this command (CLI11's help() of the top level would show the help of a
// selected subcommand instead); a subcommand's names the program in front of it.
std::string help_of(const CLI::App& app) {
    const std::string name = app.get_parent() == nullptr
                                 ? std::string(kProgramName)
                                 : fmt::format("{} {}", kProgramName, app.get_name());
    return app.get_formatter()->make_help(&app, name, CLI::AppFormatMode::Normal);
}

std::string usage_line_of(const CLI::App& app) {
    const std::string help = help_of(app);
    const auto at = help.find("Usage:");
    if (at == std::string::npos) return {};
    return help.substr(at, help.find('\n', at) - at);
}

// The definition of the command line, with the variables its options fill.
struct CliDefinition {
    CLI::App app{"", std::string(kProgramName)};
    std::string config{kDefaultConfigPath};
    std::array<std::string, kSubcommands.size()> state_dirs;
    std::array<CLI::App*, kSubcommands.size()> subcommands{};
    std::array<CLI::Option*, kSubcommands.size()> state_dir_options{};
    CLI::App* help = nullptr;
    std::string help_topic;
};

std::unique_ptr<CliDefinition> build_cli() {
    auto cli = std::make_unique<CliDefinition>();
    CLI::App& app = cli->app;
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_version_flag("-V,--version", fmt::format("{} {}", kProgramName, kVersion));
    app.add_option("--config", cli->config)
        ->type_name("CONFIG")
        ->capture_default_str()
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->check(refuse_empty);
    // Exactly one subcommand is required; that is checked after parsing so that an unknown
    // name is reported as unexpected rather than as a missing subcommand.
    app.require_subcommand(0, 1);

    for (std::size_t i = 0; i < kSubcommands.size(); ++i) {
        const auto& spec = kSubcommands[i];
        CLI::App* sub = app.add_subcommand(spec.name, spec.description);
        if (spec.hidden) sub->group("");
        if (takes_state_dir(spec.kind)) {
            cli->state_dir_options[i] = sub->add_option("--state-dir", cli->state_dirs[i])
                                            ->type_name("STATE_DIR")
                                            ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
                                            ->check(refuse_empty);
        }
        cli->subcommands[i] = sub;
    }
    cli->help =
        app.add_subcommand("help", "Print this message or the help of the given subcommand");
    cli->help->add_option("subcommand", cli->help_topic)->type_name("SUBCOMMAND");
    return cli;
}

// "--config=" with nothing after the sign would make CLI11 take the next argument as the value;
// spelling it as an explicit empty value lets the empty-value check refuse it.
std::vector<std::string> split_empty_attached_values(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    out.reserve(args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0 && (args[i] == "--config=" || args[i] == "--state-dir=")) {
            out.push_back(args[i].substr(0, args[i].size() - 1));
            out.emplace_back();
        } else {
            out.push_back(args[i]);
        }
    }
    return out;
}

ParserExit usage_error(const CliDefinition& cli, std::string_view message) {
    const CLI::App* context = &cli.app;
    for (std::size_t i = 0; i < cli.subcommands.size(); ++i) {
        if (cli.subcommands[i]->parsed()) context = cli.subcommands[i];
    }
    return {2,
            fmt::format("{}\n{}\nRun with --help for more information.\n", message,
                        usage_line_of(*context)),
            true};
}

}  // namespace

std::string_view subcommand_name(CommandKind kind) noexcept {
    for (const auto& spec : kSubcommands) {
        if (spec.kind == kind) return spec.name;
    }
    return "unknown";
}

std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args) {
    auto cli = build_cli();
    if (args.size() <= 1) return ParserExit{2, help_of(cli->app), true};

    std::vector<std::string> argv = split_empty_attached_values(args);
    std::vector<const char*> pointers;
    pointers.reserve(argv.size());
    for (const auto& a : argv) pointers.push_back(a.c_str());
    try {
        cli->app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        for (const auto* sub : cli->subcommands) {
            if (sub->parsed()) return ParserExit{0, help_of(*sub), false};
        }
        if (cli->help->parsed()) return ParserExit{0, help_of(*cli->help), false};
        return ParserExit{0, help_of(cli->app), false};
    } catch (const CLI::CallForAllHelp&) {
        return ParserExit{0, help_of(cli->app), false};
    } catch (const CLI::CallForVersion& version) {
        return ParserExit{0, fmt::format("{}\n", version.what()), false};
    } catch (const CLI::ParseError& error) {
        return usage_error(*cli, error.what());
    }

    if (cli->help->parsed()) {
        if (cli->help_topic.empty()) return ParserExit{0, help_of(cli->app), false};
        for (const auto* sub : cli->subcommands) {
            if (sub->get_name() == cli->help_topic) return ParserExit{0, help_of(*sub), false};
        }
        if (cli->help_topic == "help") return ParserExit{0, help_of(*cli->help), false};
        return usage_error(*cli, fmt::format("unrecognized subcommand '{}'", cli->help_topic));
    }

    for (std::size_t i = 0; i < kSubcommands.size(); ++i) {
        if (!cli->subcommands[i]->parsed()) continue;
        Cli parsed;
        parsed.config = cli->config;
        parsed.command.kind = kSubcommands[i].kind;
        if (cli->state_dir_options[i] != nullptr && cli->state_dir_options[i]->count() > 0) {
            parsed.command.state_dir = std::filesystem::path(cli->state_dirs[i]);
        }
        return parsed;
    }
    return usage_error(*cli, "A subcommand is required");
}

}  // namespace quorvane::daemon
