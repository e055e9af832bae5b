// The console side of pairing, driven as an operator would: the built binary with its standard
// input and output on pipes, and this test playing the daemon through the control files.
#include "core/pairing/control_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "daemon/pairing_console.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

using test_support::TempDir;
using test_support::write_file;

struct Dialogue {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `pair` with `answer` on standard input once the question has been printed, while
// `daemon` plays the other side in a thread.
Dialogue run_pair(const TempDir& dir, const std::string& subcommand, const std::string& answer,
                  const std::function<void()>& daemon) {
    const auto config = dir / "agent.toml";
    write_file(config, "state_directory = \"" + (dir / "state").string() + "\"\n");
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setenv("NO_COLOR", "1", 1);
        const std::string path = config.string();
        ::execl(QUORVANE_AGENT_BINARY, QUORVANE_AGENT_BINARY, "--config", path.c_str(),
                subcommand.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::thread other(daemon);
    Dialogue d;
    bool answered = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds, 2, 20'000) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
                continue;
            }
            (i == 0 ? d.out : d.err).append(buffer, static_cast<std::size_t>(n));
        }
        if (!answered && d.out.ends_with("[j/N] ")) {
            answered = true;
            EXPECT_EQ(::write(in[1], answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
            ::close(in[1]);
        }
    }
    if (!answered) ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    other.join();
    d.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return d;
}

// Waits (polling, bounded) until a file exists.
bool appears(const std::filesystem::path& path) {
    for (int i = 0; i < 400; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

const base::Uuid kPairing = *base::Uuid::parse("6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90");

// The daemon's side: a prompt after the window opens, then a result after an approval.
std::function<void()> daemon_side(const TempDir& dir, std::vector<std::string> capabilities,
                                  bool answer_expected) {
    return [&dir, capabilities, answer_expected] {
        const auto state = dir / "state";
        ASSERT_TRUE(appears(state / "pairing-window.json"));
        ASSERT_TRUE(pairing::write_prompt(
            state, {kPairing, "iPad Küche", "004711", capabilities, base::DateTime::now()}));
        ASSERT_TRUE(appears(state / "pairing-decision.json"));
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
        ASSERT_TRUE(appears(dir / "state" / "pairing-window.json"));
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
