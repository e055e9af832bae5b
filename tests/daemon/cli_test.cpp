#include "daemon/cli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::daemon {
namespace {

std::vector<std::string> argv_of(std::vector<std::string> args) {
    args.insert(args.begin(), "quorvane-linux-agent");
    return args;
}

TEST(CommandLine, AcceptedArgumentLists) {
    const struct {
        std::vector<std::string> args;
        CommandKind kind;
        std::string config;
        std::optional<std::string> state_dir;
    } cases[] = {
        {{"run"}, CommandKind::Run, "/etc/quorvane-linux-agent/agent.toml", std::nullopt},
        {{"--config", "/x/agent.toml", "doctor", "--state-dir", "/s"},
         CommandKind::Doctor,
         "/x/agent.toml",
         "/s"},
        {{"--config=/x/a.toml", "print-identity", "--state-dir=/s"},
         CommandKind::PrintIdentity,
         "/x/a.toml",
         "/s"},
        {{"pair"}, CommandKind::Pair, "/etc/quorvane-linux-agent/agent.toml", std::nullopt},
        {{"pair-on-install"},
         CommandKind::PairOnInstall,
         "/etc/quorvane-linux-agent/agent.toml",
         std::nullopt},
        {{"root-helper"},
         CommandKind::RootHelper,
         "/etc/quorvane-linux-agent/agent.toml",
         std::nullopt},
        {{"user-worker"},
         CommandKind::UserWorker,
         "/etc/quorvane-linux-agent/agent.toml",
         std::nullopt},
        {{"--config", "c", "desktop-session"}, CommandKind::DesktopSession, "c", std::nullopt},
        {{"run", "--state-dir", "relative"},
         CommandKind::Run,
         "/etc/quorvane-linux-agent/agent.toml",
         "relative"},
        {{"--config", "/tmp/\xff.toml", "run"}, CommandKind::Run, "/tmp/\xff.toml", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto parsed = parse_command_line(argv_of(c.args));
        ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<ParserExit>(parsed).text;
        const Cli& cli = std::get<Cli>(parsed);
        EXPECT_EQ(cli.command.kind, c.kind);
        EXPECT_EQ(cli.config, c.config);
        EXPECT_EQ(cli.command.state_dir.has_value(), c.state_dir.has_value());
        if (c.state_dir && cli.command.state_dir) {
            EXPECT_EQ(*cli.command.state_dir, *c.state_dir);
        }
    }
}

TEST(CommandLine, RefusedArgumentListsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--config", "/x"},                    // no subcommand
        {"bogus"},                             // unknown subcommand
        {"ru"},                                // no abbreviations
        {"--conf", "/x", "run"},               // nor of options
        {"run", "--version"},                  // version only at the top
        {"run", "--config", "/x"},             // --config only before the subcommand
        {"--state-dir", "/s", "run"},          // --state-dir only after it
        {"root-helper", "--state-dir", "/s"},  // and only on the first five
        {"desktop-session", "--state-dir", "/s"},
        {"--config", "/a", "--config", "/b", "run"},  // given twice
        {"run", "--state-dir", "/a", "--state-dir", "/b"},
        {"--config", "", "run"},  // empty values
        {"--config=", "run"},
        {"run", "--state-dir="},
        {"run", "--state-dir"},  // missing value
        {"run", "extra"},        // extra positional argument
        {"run", "doctor"},
        {"--bogus", "run"},
        {"help", "bogus"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto parsed = parse_command_line(argv_of(args));
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const ParserExit& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.to_stderr);
        EXPECT_NE(exit.text.find("Usage: quorvane-linux-agent"), std::string::npos) << exit.text;
        EXPECT_NE(exit.text.find("--help"), std::string::npos) << exit.text;
    }
}

TEST(CommandLine, NoArgumentsAtAllPrintTheHelpAsAnError) {
    auto parsed = parse_command_line({"quorvane-linux-agent"});
    ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
    const ParserExit& exit = std::get<ParserExit>(parsed);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_NE(exit.text.find("Subcommands:"), std::string::npos);
}

TEST(CommandLine, VersionLine) {
    for (const char* flag : {"-V", "--version"}) {
        SCOPED_TRACE(flag);
        auto parsed = parse_command_line(argv_of({flag}));
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const ParserExit& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_FALSE(exit.to_stderr);
        EXPECT_EQ(exit.text, "quorvane-linux-agent 1.0.0\n");
    }
}

TEST(CommandLine, HelpListsTheVisibleSubcommandsInOrder) {
    for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        SCOPED_TRACE(args.front());
        auto parsed = parse_command_line(argv_of(args));
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const ParserExit& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_FALSE(exit.to_stderr);
        const std::string& help = exit.text;
        std::size_t at = help.find("Usage: quorvane-linux-agent [OPTIONS] SUBCOMMAND");
        ASSERT_NE(at, std::string::npos) << help;
        for (const char* line :
             {"  run  ", "  doctor  ", "  print-identity  ", "  pair  ", "  root-helper  ",
              "  help  ", "Options:", "--config CONFIG=/etc/quorvane-linux-agent/agent.toml"}) {
            const auto next = help.find(line, at);
            ASSERT_NE(next, std::string::npos) << line << " in\n" << help;
            at = next;
        }
        for (const char* hidden : {"pair-on-install", "user-worker", "desktop-session"}) {
            EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
        }
        EXPECT_NE(help.find("Initialize state and wait for systemd shutdown signals"),
                  std::string::npos);
    }
}

TEST(CommandLine, SubcommandHelpBeginsWithItsDescription) {
    for (const auto& args :
         {std::vector<std::string>{"help", "pair-on-install"}, {"pair-on-install", "--help"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto parsed = parse_command_line(argv_of(args));
        ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed));
        const ParserExit& exit = std::get<ParserExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.text.rfind("Open the bounded first-install pairing window without a "
                                  "second customer command\nUsage: quorvane-linux-agent "
                                  "pair-on-install [OPTIONS]",
                                  0),
                  0U)
            << exit.text;
        EXPECT_NE(exit.text.find("--state-dir STATE_DIR"), std::string::npos);
    }
}

TEST(CommandLine, SubcommandNames) {
    EXPECT_EQ(subcommand_name(CommandKind::PrintIdentity), "print-identity");
    EXPECT_EQ(subcommand_name(CommandKind::DesktopSession), "desktop-session");
    EXPECT_TRUE(takes_state_dir(CommandKind::PairOnInstall));
    EXPECT_FALSE(takes_state_dir(CommandKind::RootHelper));
}

}  // namespace
}  // namespace quorvane::daemon
