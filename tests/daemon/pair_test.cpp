// The console side of pairing, driven as an operator would: the built binary with its standard
// input and output on pipes, and this test playing the daemon through the control files.
#include "core/pairing/control_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "agent_process.hpp"
#include "daemon/pairing_console.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Runs `pair` or `pair-on-install` over a state directory of its own with `answer` on standard
// input, while `daemon` plays the other side in a thread.
Finished run_pair(const TempDir& dir, const std::string& subcommand, const std::string& answer,
                  const std::function<void()>& daemon) {
    return run_console(write_agent_config(dir.path()), subcommand, answer, daemon);
}

const base::Uuid kPairing = *base::Uuid::parse("6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90");

// The daemon's side: a prompt after the window opens, then a result after an approval.
std::function<void()> daemon_side(const TempDir& dir, std::vector<std::string> capabilities,
                                  bool answer_expected) {
    return [&dir, capabilities, answer_expected] {
        const auto state = dir / "state";
        ASSERT_TRUE(wait_for_file(state / "pairing-window.json"));
        ASSERT_TRUE(pairing::write_prompt(
            state, {kPairing, "iPad Küche", "004711", capabilities, base::DateTime::now()}));
        ASSERT_TRUE(wait_for_file(state / "pairing-decision.json"));
        auto decision =
            pairing::read_control_file<pairing::PairingDecision>(state, "pairing-decision.json");
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->approved, answer_expected);
        if (decision->approved) {
            ASSERT_TRUE(pairing::write_result(state, kPairing, true, "Kopplung abgeschlossen"));
        }
    };
}

TEST(PairConsole, ApprovalPrintsTheDialogueByteForByte) {
    TempDir dir;
    auto d =
        run_pair(dir, "pair", "  JA \n", daemon_side(dir, {"files.read", "terminal.root"}, true));
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out,
              "Kopplungsfenster für fünf Minuten geöffnet.\n"
              "Wähle diesen Linux-Agent jetzt in QUORVANE aus …\n"
              "\n"
              "Client: iPad Küche\n"
              "Vergleichscode: 004711\n"
              "Berechtigungen: files.read, terminal.root\n"
              "ACHTUNG: Dieser Client darf nach lokaler Gerätefreigabe Root-Terminals öffnen.\n"
              "Stimmt derselbe Code auf dem iPad? [j/N] "
              "Kopplung abgeschlossen\n");
}

TEST(PairConsole, RefusalWritesTheDecisionAndFails) {
    TempDir dir;
    auto d = run_pair(dir, "pair", "", daemon_side(dir, {}, false));
    EXPECT_EQ(d.status, 1);
    EXPECT_TRUE(d.out.ends_with("Berechtigungen: \nStimmt derselbe Code auf dem iPad? [j/N] "))
        << d.out;
    EXPECT_EQ(d.err, "Error: Kopplung wurde lokal abgelehnt\n");
}

TEST(PairConsole, PairOnInstallApprovesUnattendedAndSkipsWhenPaired) {
    TempDir dir;
    auto d = run_pair(dir, "pair-on-install", "", daemon_side(dir, {"files.read"}, true));
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out, "");
    EXPECT_NE(d.err.find("first-install pairing window opened for five minutes"),
              std::string::npos);
    EXPECT_NE(d.err.find("first-install pairing completed"), std::string::npos);

    TempDir paired;
    std::filesystem::create_directories(paired / "state");
    std::filesystem::permissions(paired / "state", std::filesystem::perms::owner_all);
    write_file(paired / "state" / "credentials.json",
               R"([{"credential_id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d",)"
               R"("workspace_system_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90",)"
               R"("client_name":"iPad","secret":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",)"
               R"("granted_capabilities":[],"created_at":"2026-12-15T10:00:00Z"}])");
    ::chmod((paired / "state" / "credentials.json").c_str(), 0600);
    auto skipped = run_pair(paired, "pair-on-install", "", [] {});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("first-install pairing skipped because a credential already exists"),
              std::string::npos)
        << skipped.err;
    EXPECT_FALSE(std::filesystem::exists(paired / "state" / "pairing-window.json"));
}

TEST(PairConsole, PairOnInstallReportsAnUnreadablePrompt) {
    TempDir dir;
    auto d = run_pair(dir, "pair-on-install", "", [&dir] {
        ASSERT_TRUE(wait_for_file(dir / "state" / "pairing-window.json"));
        write_file(dir / "state" / "pairing-prompt.json", "{");
    });
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("Error: failed to decode pairing control state"), std::string::npos)
        << d.err;
}

TEST(PairAnswer, AcceptsOnlyTheFourYesWords) {
    const struct {
        const char* line;
        bool yes;
    } cases[] = {
        {"JA\n", true},    {"  Yes \n", true},      {"y", true},
        {"j\n", true},     {"n\n", false},          {"no\n", false},
        {"nein\n", false}, {"\n", false},           {"", false},
        {"yess\n", false}, {"yes please\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(daemon::is_yes_answer(c.line), c.yes);
    }
}

}  // namespace
}  // namespace quorvane::daemon_test
