/*
 * Checks line splitting, the command runners and the file helpers against real processes and real
 * files in temporary directories. The command tests put a shell script named systemctl in a
 * directory handed to the ProcessRunner, and the arguments of each run tell that script what to
 * print, how to exit or whether to hang. The file tests write, remove and read under a directory
 * of their own and compare the kind of error as well as what is left on disk. GoogleTest builds a
 * fresh fixture for each test, so no files carry over from one to the next.
 */
#include "core/schedules/files.hpp"

#include "core/schedules/commands.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "schedule_support.hpp"
#include "support/eventually.hpp"

namespace quorvane::schedules {
namespace {

using test_support::TempDir;

// A line feed ends a line and takes one carriage return before it along, so "a\r\r\n" keeps its
// first one. Without a line feed the return stays, as in "a\r". A final line feed adds no empty
// line after it: "\n\n" is two lines, not three, and empty text has none.
TEST(SplitLines, LineFeedsCarriageReturnsAndTheLastLine) {
    const struct {
        std::string text;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"", {}},         {"a\nb\n", {"a", "b"}}, {"a\r\nb", {"a", "b"}},
        {"a\r", {"a\r"}}, {"\n\n", {"", ""}},     {"a\r\r\n", {"a\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split_lines(c.text), c.lines);
    }
}

// A stand-in for a tool: prints $1 bytes, then exits with status $2 (or sleeps for good).
class StubTools : public ::testing::Test {
protected:
    void SetUp() override {
        const auto path = tools / "systemctl";
        // With hang, exec turns the shell itself into the sleep, so ending that one process leaves
        // no child behind. With background, the job's pid is written before the script exits, so
        // the file is ready once the run has returned.
        test_support::write_file(path,
                                 "#!/bin/sh\n"
                                 "if [ \"$1\" = hang ]; then exec sleep 1000; fi\n"
                                 "if [ \"$1\" = background ]; then\n"
                                 "  sleep 1000 & echo $! > \"$2\"; exit 0\n"
                                 "fi\n"
                                 "head -c \"$1\" /dev/zero | tr '\\0' a\n"
                                 "exit \"$2\"\n");
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }
    ScheduleSystem system_with(CommandBounds bounds = {}) {
        return ScheduleSystem(std::make_shared<command::ProcessRunner>(tools.path()), FileRoot{},
                              bounds);
    }
    TempDir tools;
};

// The bound is inclusive: exactly kMaxQueryOutput bytes pass and one more fails. The last case
// breaks both rules, and its status 3 wins over its size, so a failing command is reported as
// CommandFailed however much it printed.
TEST_F(StubTools, QueryRunnerCapsOutputAfterTheExitStatus) {
    auto system = system_with();
    const struct {
        const char* name;
        std::size_t bytes;
        int status;
        std::optional<ScheduleErrorKind> want;
    } cases[] = {
        {"exactly 4 MiB", kMaxQueryOutput, 0, std::nullopt},
        {"one byte more", kMaxQueryOutput + 1, 0, ScheduleErrorKind::OutputTooLarge},
        {"failing and large", kMaxQueryOutput + 1, 3, ScheduleErrorKind::CommandFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run_command_output(system, command::Tool::Systemctl,
                                      {std::to_string(c.bytes), std::to_string(c.status)});
        if (!c.want) {
            ASSERT_TRUE(out) << out.error().message();
            EXPECT_EQ(out->size(), c.bytes);
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind(), *c.want);
        }
    }
}

TEST_F(StubTools, StatusRunnerFailsOnExitAndOnItsTimeLimit) {
    // Bounds a stub meets with room on a loaded machine; the hung one waits them out.
    auto system =
        system_with({.query = std::chrono::seconds(2), .status = std::chrono::seconds(2)});
    EXPECT_TRUE(
        run_command_status(system, command::Tool::Systemctl, {"10", "0"}, system.bounds().status));
    auto failed =
        run_command_status(system, command::Tool::Systemctl, {"10", "1"}, system.bounds().status);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ScheduleErrorKind::CommandFailed);
    // Running out of time gives the same kind as a non-zero exit, so a caller cannot tell the two
    // apart by kind.
    auto hung =
        run_command_status(system, command::Tool::Systemctl, {"hang"}, system.bounds().status);
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind(), ScheduleErrorKind::CommandFailed);
}

TEST_F(StubTools, ATaskRunAtOnceIsDoneWhenItsCommandIs) {
    // The stub starts a job that keeps the standard output and error it was given, and ends.
    const auto job = tools / "job.pid";
    auto system = system_with();
    EXPECT_FALSE(system.started_jobs().holds_processes());
    ASSERT_TRUE(run_task_now(system, command::Tool::Systemctl, {"background", job.string()}));
    // The pid ends in the line feed from echo, where stoi stops reading.
    const auto pid = std::stoi(test_support::read_file(job));
    // The job runs on in the session of the run, and holds the helper.
    EXPECT_TRUE(system.started_jobs().holds_processes());
    ::kill(pid, SIGKILL);
    // The kill takes effect some time after the call returns, so the state is polled. The job
    // sleeps for 1000 seconds, so within these 20 only the signal can end it.
    EXPECT_TRUE(test_support::eventually([&] { return !system.started_jobs().holds_processes(); },
                                         std::chrono::seconds(20)));
}

class AtomicWriter : public ::testing::Test {
protected:
    // Uses lstat so that a link is not followed, and masks off the file type, keeping the
    // permission, set-id and sticky bits.
    mode_t mode_of(const std::filesystem::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Looks only at the directory's direct entries. An empty answer proves something only while
    // this prefix matches the writer's temporary file names.
    std::vector<std::string> leftovers(const std::filesystem::path& directory) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(".quorvane-schedule-")) names.push_back(name);
        }
        return names;
    }
    TempDir dir;
    ScheduleSystem system{std::make_shared<command::ProcessRunner>()};
};

TEST_F(AtomicWriter, WritesWithTheExactModeIntoNewDirectories) {
    const auto path = dir / "a/b/file";
    // Under this umask a plain create with 0644 would end up as 0600, so the mode check below
    // shows that the umask does not cut the requested mode. The umask belongs to the whole process
    // and is put back before the first ASSERT, which could leave the test early.
    const mode_t old_umask = ::umask(077);
    auto written = write_file_atomically(system, path, "content\n", 0644);
    ::umask(old_umask);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(test_support::read_file(path), "content\n");
    EXPECT_EQ(mode_of(path), 0644U);
    EXPECT_TRUE(leftovers(dir / "a/b").empty());
    // Replacing keeps nothing of the old file.
    ASSERT_TRUE(write_file_atomically(system, path, "new", 0600));
    // The new text is shorter than the old, so a tail left from "content\n" would show.
    EXPECT_EQ(test_support::read_file(path), "new");
    EXPECT_EQ(mode_of(path), 0600U);
}

// The dangling link matters because a check that follows links would take it for a free name.
TEST_F(AtomicWriter, NeverWritesOverALink) {
    test_support::write_file(dir / "target", "keep");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    for (const char* name : {"link", "dangling"}) {
        SCOPED_TRACE(name);
        auto written = write_file_atomically(system, dir / name, "changed", 0644);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), ScheduleErrorKind::Forbidden);
        // Renaming a finished file over the name would have replaced the link itself, while
        // writing through it would have changed the target or created "missing".
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name));
    }
    EXPECT_EQ(test_support::read_file(dir / "target"), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(AtomicWriter, PathWithoutParentIsInvalid) {
    // std::filesystem gives "/" as its own parent and an empty file name, so looking for an empty
    // parent path alone would not catch it.
    auto written = write_file_atomically(system, "/", "x", 0644);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), ScheduleErrorKind::Invalid);
}

TEST_F(AtomicWriter, RemovesOnlyRegularFiles) {
    test_support::write_file(dir / "file", "x");
    test_support::write_file(dir / "target", "x");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    // An empty directory is one that std::filesystem::remove would delete, so the refusal has to
    // come from the file's type.
    std::filesystem::create_directory(dir / "directory");
    const struct {
        const char* name;
        std::optional<ScheduleErrorKind> want;
    } cases[] = {
        {"file", std::nullopt},
        {"link", ScheduleErrorKind::Forbidden},
        {"directory", ScheduleErrorKind::Forbidden},
        {"absent", ScheduleErrorKind::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto removed = remove_regular_file(dir / c.name);
        if (!c.want) {
            EXPECT_TRUE(removed);
            EXPECT_FALSE(std::filesystem::exists(dir / c.name));
        } else {
            ASSERT_FALSE(removed);
            EXPECT_EQ(removed.error().kind(), *c.want);
        }
    }
    // Refusing the link must also leave the file it points to.
    EXPECT_TRUE(std::filesystem::exists(dir / "target"));
}

TEST_F(AtomicWriter, CrontabReaderBounds) {
    test_support::write_file(dir / "exact", std::string(kMaxCrontabBytes, 'a'));
    test_support::write_file(dir / "over", std::string(kMaxCrontabBytes + 1, 'a'));
    // The byte 0xE9 followed by a line feed is not valid UTF-8.
    test_support::write_file(dir / "latin1", "# caf\xe9\n");
    ::mkfifo((dir / "fifo").c_str(), 0600);
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // there is content to use.
    auto exact = read_crontab(dir / "exact");
    ASSERT_TRUE(exact);
    ASSERT_TRUE(*exact);
    EXPECT_EQ((*exact)->size(), kMaxCrontabBytes);
    // Any bytes are read; one over the bound is nothing, not an error.
    EXPECT_EQ(read_crontab(dir / "latin1").value(), "# caf\xe9\n");
    auto over = read_crontab(dir / "over");
    ASSERT_TRUE(over);
    EXPECT_FALSE(*over);
    // The general reader reports the same oversized file as an error; only read_crontab turns that
    // into an empty value.
    EXPECT_EQ(read_regular_file(dir / "over", kMaxCrontabBytes).error().kind(),
              ScheduleErrorKind::InvalidData);
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever.
    auto fifo = read_crontab(dir / "fifo");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().kind(), ScheduleErrorKind::InvalidData);
    auto absent = read_crontab(dir / "absent");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind(), ScheduleErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::schedules
