/*
 * Runs the storage listing against scripted tool answers, and once against a real process that
 * hangs. The listing asks findmnt first and lsblk second, and the first failure ends it, so the
 * tests check the number of calls as well as the error kind. Both tools share one output cap,
 * tried here at its exact size and one byte above.
 */
#include "core/storage/storage.hpp"

#include "core/command/process_runner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::storage {
namespace {

using command::CommandError;
using command::CommandErrorKind;
using command::Tool;

// The scripted answers are registered under these exact arguments, so a change to the columns the
// listing asks for has to be made here too.
const std::vector<std::string> kFindmntArgs = {
    "--json", "--list",   "--bytes",
    "--real", "--output", "SOURCE,TARGET,FSTYPE,UUID,SIZE,USED,AVAIL,OPTIONS"};
const std::vector<std::string> kLsblkArgs = {
    "--json", "--list", "--bytes", "--output",
    "PATH,PKNAME,TYPE,FSTYPE,UUID,SIZE,MOUNTPOINTS,RO,RM,MODEL,TRAN"};

const std::string kMounts = R"({"filesystems":[]})";
const std::string kDevices = R"({"blockdevices":[]})";

// A valid output padded with blanks to exactly `size` bytes.
std::string padded(const std::string& json, std::size_t size) {
    // Trailing blanks are legal after a JSON value, so the padding changes the size and not the
    // meaning. The size must not be below the text's own length: the unsigned subtraction would
    // wrap to a huge count.
    return json + std::string(size - json.size(), ' ');
}

// Outputs of exactly kMaxToolOutputBytes are still accepted from both tools; the failure table
// below adds one byte and is refused.
TEST(StorageList, RunsFindmntThenLsblk) {
    test_support::FakeRunner runner;
    runner.on(Tool::Findmnt, kFindmntArgs, padded(kMounts, kMaxToolOutputBytes));
    runner.on(Tool::Lsblk, kLsblkArgs, padded(kDevices, kMaxToolOutputBytes));
    auto listing = storage_list(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_TRUE(listing->mounts.empty());
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].tool, Tool::Findmnt);
    EXPECT_EQ(calls[0].environment, command::Environment::Controlled);
    EXPECT_EQ(calls[0].timeout, std::chrono::milliseconds(20'000));
    EXPECT_EQ(calls[1].timeout, std::chrono::milliseconds(20'000));
}

// Each row gives the two tool results, the error expected and how many tools were started: 1 when
// findmnt ends the listing, 2 when lsblk does.
TEST(StorageList, ToolFailures) {
    struct Case {
        std::string name;
        command::Result<command::Output> findmnt;
        command::Result<command::Output> lsblk;  // not scripted when findmnt fails
        StorageErrorKind kind;
        std::size_t calls;
    };
    const command::Output mounts{.out = kMounts};
    const command::Output devices{.out = kDevices};
    // Still valid JSON, one byte over the cap, so nothing but its size can be the reason for the
    // refusal.
    const command::Output over{.out = padded(kMounts, kMaxToolOutputBytes + 1)};
    const CommandError exit1{CommandErrorKind::Failed, Cause::text("exit status 1")};
    const CommandError missing{CommandErrorKind::NotFound, Cause::text("/usr/bin/findmnt")};
    // A tool that ran and failed or timed out gets that tool's own error, while one that could not
    // be started, missing or refused with EACCES, is Io. Reaching the cap gives the same error
    // whether the runner stopped the tool or handed back too much.
    const Case cases[] = {
        {"findmnt exit 1", exit1, devices, StorageErrorKind::FindmntFailed, 1},
        {"findmnt time limit", CommandError{CommandErrorKind::TimedOut}, devices,
         StorageErrorKind::FindmntFailed, 1},
        {"findmnt missing", missing, devices, StorageErrorKind::Io, 1},
        {"findmnt too large", over, devices, StorageErrorKind::FindmntOutputTooLarge, 1},
        {"findmnt stopped at the cap", CommandError{CommandErrorKind::OutputLimit}, devices,
         StorageErrorKind::FindmntOutputTooLarge, 1},
        {"lsblk exit 1", mounts, exit1, StorageErrorKind::LsblkFailed, 2},
        {"lsblk too large", mounts, over, StorageErrorKind::LsblkOutputTooLarge, 2},
        {"lsblk stopped at the cap", mounts, CommandError{CommandErrorKind::OutputLimit},
         StorageErrorKind::LsblkOutputTooLarge, 2},
        {"lsblk spawn", mounts, CommandError{CommandErrorKind::Spawn, Cause::os_errno(EACCES)},
         StorageErrorKind::Io, 2},
        {"lsblk not json", mounts, command::Output{.out = "lsblk: oops"}, StorageErrorKind::Json,
         2},
    };
    for (const auto& c : cases) {
        test_support::FakeRunner runner;
        // A result holds either an output or an error, and the fake runner takes each through its
        // own call.
        auto script = [&](Tool tool, const std::vector<std::string>& args,
                          const command::Result<command::Output>& answer) {
            if (answer) {
                runner.on(tool, args, *answer);
            } else {
                runner.on(tool, args, answer.error());
            }
        };
        script(Tool::Findmnt, kFindmntArgs, c.findmnt);
        // lsblk is scripted just for the rows that should reach it.
        if (c.calls == 2) script(Tool::Lsblk, kLsblkArgs, c.lsblk);
        auto listing = storage_list(runner);
        ASSERT_FALSE(listing) << c.name;
        EXPECT_EQ(listing.error(), c.kind) << c.name;
        EXPECT_EQ(runner.calls().size(), c.calls) << c.name;  // lsblk never runs after findmnt
    }
}

// Uses the real runner on a directory holding one script, so the time limit is enforced on a live
// process.
TEST(StorageList, AToolPastItsTimeLimitFails) {
    test_support::TempDir tools;
    // exec replaces the shell with sleep, so the process the runner started is the one that hangs,
    // with no child left behind when it is killed. 1000 seconds is far beyond the 50 ms bound
    // below.
    test_support::write_file(tools / "findmnt", "#!/bin/sh\nexec sleep 1000\n");
    ::chmod((tools / "findmnt").c_str(), 0755);
    command::ProcessRunner runner(tools.path());
    StorageBounds bounds;
    bounds.findmnt_time_limit = std::chrono::milliseconds(50);
    auto listing = storage_list(runner, bounds);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), StorageErrorKind::FindmntFailed);
}

}  // namespace
}  // namespace quorvane::storage
