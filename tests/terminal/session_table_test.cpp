// Real sessions: bash on a pseudo-terminal, driven through the table's operations.

#include "core/terminal/session_table.hpp"

#include "core/base/base64.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "session_support.hpp"
#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::terminal {
namespace {

using namespace std::chrono_literals;
using test::kOther;
using test::kOwner;
using test::read_until;
using test::type;

const ShellCommand& bash() {
    static const ShellCommand command = build_shell_command(std::nullopt);
    return command;
}

base::Uuid open_bash(TerminalSessionTable& table, std::uint16_t columns = 80,
                     std::uint16_t rows = 24,
                     std::optional<std::string> execution_user = std::nullopt,
                     const base::Uuid& owner = kOwner) {
    auto id = spawn_session(table, owner, columns, rows, bash(), std::move(execution_user));
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : base::Uuid{};
}

TEST(TerminalSession, EchoesInputAndFollowsTheWindowSize) {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    const auto id = open_bash(table, 80, 24);
    std::uint64_t cursor = 0;
    type(table, id, "echo he''llo; stty size\n");
    auto seen = read_until(table, id, "24 80", cursor);
    EXPECT_NE(seen.find("hello"), std::string::npos) << seen;

    ASSERT_TRUE(resize_session(table, kOwner, id, 100, 30, std::nullopt));
    type(table, id, "stty size\n");
    read_until(table, id, "30 100", cursor);
}

TEST(TerminalSession, AfterTheShellExitsOutputRemainsAndInputFails) {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    const auto id = open_bash(table);
    type(table, id, "head -c 100000 /dev/zero | tr '\\0' x; exit\n");

    // Poll at the end of the output until the stream has ended, reading nothing.
    constexpr std::uint64_t kFar = (std::uint64_t{1} << 53) - 1;
    payloads::TerminalOutputPayload last;
    bool read_ok = true;
    (void)test_support::eventually(
        [&] {
            auto output = read_output(table, kOwner, id, kFar, std::nullopt);
            read_ok = static_cast<bool>(output);
            if (read_ok) last = *output;
            return !read_ok || last.exited;
        },
        20s);
    ASSERT_TRUE(read_ok);
    ASSERT_TRUE(last.exited);
    EXPECT_TRUE(last.data.empty());
    EXPECT_EQ(last.cursor, last.next_cursor);

    // The rest is still there after the exit, read by read until nothing is left.
    std::uint64_t cursor = 0;
    std::size_t xs = 0;
    for (;;) {
        auto output = read_output(table, kOwner, id, cursor, std::nullopt);
        ASSERT_TRUE(output);
        EXPECT_TRUE(output->exited);
        if (output->data.empty()) break;
        auto bytes = base::decode_base64(output->data);
        ASSERT_TRUE(bytes);
        EXPECT_LE(bytes->size(), 49'152U);
        xs += static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), 'x'));
        cursor = output->next_cursor;
    }
    EXPECT_GE(xs, 100'000U);

    std::vector<std::uint8_t> input{'l', 's', '\n'};
    auto written = write_input(table, kOwner, id, input, std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), TerminalErrorKind::Io);
    EXPECT_TRUE(resize_session(table, kOwner, id, 90, 30, std::nullopt));
    EXPECT_TRUE(close_session(table, kOwner, id, std::nullopt));
    EXPECT_EQ(close_session(table, kOwner, id, std::nullopt).error().kind(),
              TerminalErrorKind::NotFound);
}

TEST(TerminalSession, UnreadOutputKeepsTheNewestWindow) {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    const auto id = open_bash(table);
    type(table, id, "head -c 600000 /dev/zero | tr '\\0' y; echo; echo DONE-MARK\n");
    constexpr std::uint64_t kFar = (std::uint64_t{1} << 53) - 1;
    // Wait for the end mark without reading the bulk: only the last bytes are looked at.
    std::uint64_t end = 0;
    bool read_ok = true;
    (void)test_support::eventually(
        [&] {
            auto tail = read_output(table, kOwner, id, kFar, std::nullopt);
            read_ok = static_cast<bool>(tail);
            if (!read_ok) return true;
            end = tail->next_cursor;
            if (end <= 600'000) return false;
            auto last = read_output(table, kOwner, id, end - 40, std::nullopt);
            auto bytes = base::decode_base64(last->data);
            return std::string(bytes->begin(), bytes->end()).find("DONE-MARK\r\n") !=
                   std::string::npos;
        },
        20s);
    ASSERT_TRUE(read_ok);
    auto first = read_output(table, kOwner, id, 0, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->cursor, end - 524'288);  // the lost part is skipped
    EXPECT_EQ(first->next_cursor, first->cursor + 49'152);
}

TEST(TerminalSession, OwnerAndExecutionUserMustBothMatch) {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    const auto plain = open_bash(table);
    const auto as_ann = open_bash(table, 80, 24, "ann");
    const auto unknown = base::Uuid::new_v4();
    using enum TerminalErrorKind;
    const struct {
        const char* name;
        base::Uuid owner;
        base::Uuid id;
        std::optional<std::string> user;
        std::optional<TerminalErrorKind> want;
    } cases[] = {
        {"owner, no user", kOwner, plain, std::nullopt, std::nullopt},
        {"other credential", kOther, plain, std::nullopt, OtherCredential},
        {"a user where the session has none", kOwner, plain, "ann", OtherCredential},
        {"same user", kOwner, as_ann, "ann", std::nullopt},
        {"no user where the session has one", kOwner, as_ann, std::nullopt, OtherCredential},
        {"another user", kOwner, as_ann, "bob", OtherCredential},
        {"other credential, same user", kOther, as_ann, "ann", OtherCredential},
        {"unknown id", kOwner, unknown, std::nullopt, NotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_output(table, c.owner, c.id, 0, c.user);
        const auto resized = resize_session(table, c.owner, c.id, 80, 24, c.user);
        std::vector<std::uint8_t> input{'\n'};
        const auto written = write_input(table, c.owner, c.id, input, c.user);
        if (!c.want) {
            EXPECT_TRUE(read);
            EXPECT_TRUE(resized);
            EXPECT_TRUE(written);
        } else {
            EXPECT_EQ(read.error().kind(), *c.want);
            EXPECT_EQ(resized.error().kind(), *c.want);
            EXPECT_EQ(written.error().kind(), *c.want);
            EXPECT_EQ(close_session(table, c.owner, c.id, c.user).error().kind(), *c.want);
        }
    }
}

TEST(TerminalSession, CapacityCountsAfterIdleSessionsAreDropped) {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    std::vector<base::Uuid> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(open_bash(table));
    auto fifth = spawn_session(table, kOwner, 80, 24, bash(), std::nullopt);
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error().kind(), TerminalErrorKind::Capacity);

    // Three are used halfway; the first then reaches the idle limit alone.
    const auto first_pid = session_child_pid(table, ids[0]);
    ASSERT_TRUE(first_pid);
    clock->advance(300s);
    for (std::size_t i = 1; i < 4; ++i) {
        ASSERT_TRUE(read_output(table, kOwner, ids[i], 0, std::nullopt));
    }
    clock->advance(299s);
    EXPECT_FALSE(spawn_session(table, kOwner, 80, 24, bash(), std::nullopt));
    clock->advance(1s);
    auto opened = spawn_session(table, kOwner, 80, 24, bash(), std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(read_output(table, kOwner, ids[0], 0, std::nullopt).error().kind(),
              TerminalErrorKind::NotFound);
    EXPECT_FALSE(test::process_exists(*first_pid));
    EXPECT_TRUE(test::session_members(*first_pid, true).empty());

    // Close neither prunes nor refreshes: the others, idle past the limit now, are dropped by
    // the next read, not by the close.
    clock->advance(600s);
    EXPECT_TRUE(close_session(table, kOwner, *opened, std::nullopt));
    EXPECT_EQ(table.sessions.size(), 3U);
    EXPECT_EQ(read_output(table, kOwner, ids[1], 0, std::nullopt).error().kind(),
              TerminalErrorKind::NotFound);
    EXPECT_TRUE(table.sessions.empty());
}

TEST(TerminalSession, ClosingHangsUpTheWholeSession) {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    const auto id = open_bash(table);
    std::uint64_t cursor = 0;
    // Two background jobs, one of which ignores the hangup as nohup would, and a foreground
    // program the shell waits on.
    type(table, id,
         "sleep 1001 & /bin/sh -c 'trap \"\" HUP; exec sleep 1002' & echo STA''RTED; "
         "sleep 1003\n");
    read_until(table, id, "STARTED", cursor);
    const auto pid = session_child_pid(table, id);
    ASSERT_TRUE(pid);
    // A member counts once it runs its program: a job still between fork and exec (the shell
    // before its trap) would die of the hangup for a reason this test is not about.
    const auto programs_running = [&] {
        std::vector<std::string> programs;
        for (const pid_t member : test::session_members(*pid))
            programs.push_back(test::command_line(member));
        std::ranges::sort(programs);
        return programs;
    };
    const std::vector<std::string> jobs{"sleep 1001", "sleep 1002", "sleep 1003"};
    (void)test_support::eventually(
        [&] {
            const auto programs = programs_running();
            return std::ranges::includes(programs, jobs) && programs.size() == 4;
        },
        10s);
    const auto programs = programs_running();
    ASSERT_EQ(programs.size(), 4U);
    ASSERT_TRUE(std::ranges::includes(programs, jobs));
    ASSERT_TRUE(close_session(table, kOwner, id, std::nullopt));
    EXPECT_FALSE(test::process_exists(*pid));
    // Only what chose to ignore the hangup runs on, as after a logout.
    std::vector<pid_t> left;
    (void)test_support::eventually(
        [&] {
            left = test::session_members(*pid);
            return left.size() <= 1;
        },
        10s);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(test::command_line(left[0]), "sleep 1002");
    ::kill(left[0], SIGKILL);
}

TEST(TerminalSession, AStuckInputStallsOnlyItsOwnSession) {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock, 2s));
    const auto stuck = open_bash(table);
    const auto other = open_bash(table);
    std::uint64_t stuck_cursor = 0;
    type(table, stuck, "echo REA''DY; exec sleep 1000\n");
    read_until(table, stuck, "READY", stuck_cursor);

    // The foreground program reads nothing, so the terminal's input queue fills and stays full.
    std::atomic<bool> stuck_done{false};
    std::optional<TerminalError> stuck_error;
    std::thread writer([&] {
        // Whole lines: a canonical terminal drops what does not fit an unfinished line.
        std::vector<std::uint8_t> flood(1 << 20, 'z');
        for (std::size_t i = 63; i < flood.size(); i += 64) flood[i] = '\n';
        auto written = write_input(table, kOwner, stuck, flood, std::nullopt);
        if (!written) stuck_error = written.error();
        stuck_done = true;
    });
    std::uint64_t cursor = 0;
    type(table, other, "echo RESP''ONSIVE\n");
    read_until(table, other, "RESPONSIVE", cursor);
    EXPECT_TRUE(resize_session(table, kOwner, other, 81, 25, std::nullopt));
    EXPECT_FALSE(stuck_done.load());
    writer.join();
    ASSERT_TRUE(stuck_error);
    EXPECT_EQ(stuck_error->kind(), TerminalErrorKind::Io);
    EXPECT_TRUE(close_session(table, kOwner, stuck, std::nullopt));
}

// The shell starts as a login would have it: the usual soft descriptor limit, not the one this
// process raised its own to, and no NO_COLOR of the agent's own (its unit sets that for its
// log lines, not for the programs a user runs).
TEST(TerminalSession, TheShellGetsTheUsualDescriptorLimitAndNoNoColor) {
    test_support::RaisedDescriptorLimit raised;
    ASSERT_GT(raised.soft(), 1024);
    ASSERT_EQ(::setenv("NO_COLOR", "1", 1), 0);
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    const auto id = open_bash(table);
    ::unsetenv("NO_COLOR");
    std::uint64_t cursor = 0;
    type(table, id, "echo limit=$(ulimit -Sn) colour=${NO_COLOR-unset} E''ND\n");
    const auto seen = read_until(table, id, "END", cursor);
    EXPECT_NE(seen.find("limit=1024 colour=unset END"), std::string::npos) << seen;
}

TEST(TerminalSession, AProgramThatCannotStartIsAPtyError) {
    auto clock = std::make_shared<test::StepClock>();
    TerminalSessionTable table(test::test_setup(clock));
    ShellCommand missing;
    missing.program = "/nonexistent/shell";
    auto opened = spawn_session(table, kOwner, 80, 24, missing, std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), TerminalErrorKind::Pty);
    EXPECT_TRUE(opened.error().message().starts_with("pseudo-terminal failed: "));
    EXPECT_TRUE(table.sessions.empty());
    // Without a sandbox the daemon's open refuses rather than start a bare shell.
    auto bare = open_session(table, kOwner, 80, 24);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().kind(), TerminalErrorKind::Pty);
}

}  // namespace
}  // namespace quorvane::terminal
