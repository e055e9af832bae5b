// The client's command line, environment and reading of the answer, with a scripted runner.

#include "core/user_worker/launcher.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::user_worker {
namespace {

using command::CommandError;
using command::CommandErrorKind;
using command::Tool;
using test_support::FakeRunner;

// Checks, without starting a worker, how a resolved user, a request and a LaunchSetup become one
// runuser call, and how the outcome of that call becomes an answer or an error. A FakeRunner holds
// the scripted outcome for an exact command line and records the calls for inspection. The runtime
// directory test adds real directories with different owners, because that choice depends on the
// file system. spawn_and_send_request is tested for any decodable answer, and call_worker on top
// of that for the answer type paired with its request.
const payloads::UserResolvedPayload kAnn{"ann", 1000, 1000, "/home/ann", "/bin/bash"};
const std::vector<std::string> kArgs{"-u", "ann", "--", "/opt/agent", "user-worker"};
// No runtime directory: the variable is removed.
const LaunchSetup kSetup{.executable = "/opt/agent", .runtime_root = "/nonexistent/run/user"};

TEST(UserWorkerClient, StartsTheWorkerAsTheUserWithItsEnvironment) {
    FakeRunner runner;
    runner.on(Tool::Runuser, kArgs, R"({"result":"file_path","path":"/home/ann/x"})");
    auto answer =
        spawn_and_send_request(runner, kAnn, request::Delete{"/home/ann/x", false}, kSetup);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(std::get<response::FilePath>(*answer).path, "/home/ann/x");

    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1U);
    const auto& call = calls[0];
    EXPECT_EQ(call.lookup, command::Lookup::FixedPath);  // /usr/sbin/runuser, else /usr/bin
    EXPECT_EQ(call.environment, command::Environment::Inherit);
    // An entry without "=" stands for removing the variable. This matters because the environment
    // is inherited, and the worker would otherwise see this process's own value.
    EXPECT_EQ(call.set_environment, (std::vector<std::string>{"HOME=/home/ann", "USER=ann",
                                                              "LOGNAME=ann", "XDG_RUNTIME_DIR"}));
    EXPECT_TRUE(call.discard_stderr);
    EXPECT_EQ(call.input, R"({"operation":"delete","path":"/home/ann/x","recursive":false})");
    EXPECT_TRUE(call.stop_at_cap);
    EXPECT_EQ(call.output_cap, kMaxMessageBytes);
    EXPECT_EQ(call.timeout, kOperationTimeLimit);

    // Without a program of its own the client runs the executable it is part of.
    FakeRunner own;
    // The scripted arguments carry the expectation: the program after "--" must be the resolved
    // path of the running test binary, not the /proc link itself.
    own.on(Tool::Runuser,
           {"-u", "ann", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
            "user-worker"},
           R"({"result":"write_finished"})");
    EXPECT_TRUE(spawn_and_send_request(own, kAnn, request::ContainersList{}));
}

// XDG_RUNTIME_DIR names the user's runtime directory only where a session made it for the user;
// otherwise the variable is removed, so that podman does not try to use a directory that is
// missing or someone else's.
TEST(UserWorkerClient, SetsTheRuntimeDirectoryOnlyWhereTheUserHasOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give directories to other users";
    test_support::TempDir root;
    // The name and the owner are separate parameters so that a directory can be named for one uid
    // and belong to another. The check inside is an EXPECT because a fatal assertion does not
    // compile in a function that returns a value.
    const auto dir = [&](std::uint32_t uid, uid_t owner) {
        const auto path = root / std::to_string(uid);
        std::filesystem::create_directory(path);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    };
    const auto own = dir(1000, 1000);
    dir(1001, 0);  // another user's
    // The entry for uid 1002 leads to a real directory, the one made for 1000, yet must not be
    // used.
    std::filesystem::create_directory_symlink(own, root / "1002");
    test_support::write_file(root / "1003", "");
    // The owner is right here, so this row shows that ownership alone is not enough: the entry
    // must also be a directory.
    EXPECT_EQ(::chown((root / "1003").c_str(), 1003, 1003), 0);
    const struct {
        const char* name;
        std::uint32_t uid;
        std::string variable;
    } cases[] = {
        {"the user's own directory", 1000, "XDG_RUNTIME_DIR=" + own.string()},
        {"a directory of another user", 1001, "XDG_RUNTIME_DIR"},
        {"a link to a directory", 1002, "XDG_RUNTIME_DIR"},
        {"a file of the user's", 1003, "XDG_RUNTIME_DIR"},
        {"nothing", 1004, "XDG_RUNTIME_DIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is checked twice, first on the function that chooses the variable and then on
        // the environment of a complete call, so that a correct choice which is not passed on
        // would also show up.
        EXPECT_EQ(runtime_dir_variable(root.path(), c.uid), c.variable);
        FakeRunner runner;
        payloads::UserResolvedPayload user = kAnn;
        // Changing the uid leaves kArgs valid, since the command line names the user by name and
        // not by number.
        user.uid = c.uid;
        runner.on(Tool::Runuser, kArgs, R"({"result":"write_finished"})");
        ASSERT_TRUE(
            spawn_and_send_request(runner, user, request::ContainersList{},
                                   {.executable = "/opt/agent", .runtime_root = root.path()}));
        ASSERT_EQ(runner.calls().size(), 1U);
        // Relies on the runtime directory entry being the last one in the list; a variable added
        // after it would need this line changed.
        EXPECT_EQ(runner.calls()[0].set_environment.back(), c.variable);
    }
}

TEST(UserWorkerClient, WhatTheRunEndedWithBecomesTheError) {
    // What separates the kinds is how far the run got. With NotFound and Spawn nothing was
    // started, giving Io; Failed, TimedOut and OutputLimit end a run that had started, giving
    // WorkerFailed; output that came back whole but does not decode gives Json. An unknown failure
    // code counts as undecodable, not as a refusal.
    const struct {
        const char* name;
        command::Result<command::Output> run;
        UserWorkerErrorKind error;
    } cases[] = {
        {"an exit other than 0", CommandError{CommandErrorKind::Failed, Cause::text("x")},
         UserWorkerErrorKind::WorkerFailed},
        {"the time limit", CommandError{CommandErrorKind::TimedOut},
         UserWorkerErrorKind::WorkerFailed},
        {"an answer past the cap", CommandError{CommandErrorKind::OutputLimit},
         UserWorkerErrorKind::WorkerFailed},
        {"no runuser", CommandError{CommandErrorKind::NotFound, Cause::text("x")},
         UserWorkerErrorKind::Io},
        {"no start", CommandError{CommandErrorKind::Spawn, Cause::text("x")},
         UserWorkerErrorKind::Io},
        {"an empty answer", command::Output{}, UserWorkerErrorKind::Json},
        {"text after the answer", command::Output{0, R"({"result":"write_finished"}!)", "", false},
         UserWorkerErrorKind::Json},
        {"the helper's capacity code",
         command::Output{0, R"({"result":"failure","code":"capacity"})", "", false},
         UserWorkerErrorKind::Json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner runner;
        // A scripted run is registered either as its output or as its error, so the stored result
        // is taken apart here.
        if (c.run) {
            runner.on(Tool::Runuser, kArgs, *c.run);
        } else {
            runner.on(Tool::Runuser, kArgs, c.run.error());
        }
        auto answer = spawn_and_send_request(runner, kAnn, request::List{"/"}, kSetup);
        // Fatal, because the next line reads the error and an answer would have none.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), c.error);
    }
}

// The typed call keeps only the answer its request is paired with: the worker's refusal is its
// code, an answer of another request (the worker runs as the login user, who may write any) is
// `WorkerFailed`, and an exchange's error stays as it is.
TEST(UserWorkerClient, TheTypedCallTakesOnlyItsRequestsAnswer) {
    // At most one of refused and error is set in a row, and a row with neither expects success.
    // "write_finished" decodes well but belongs to another request, so it is WorkerFailed, while
    // "{}" fails already at decoding and is Json.
    const struct {
        const char* name;
        command::Result<command::Output> run;
        std::optional<UserWorkerFailureCode> refused;
        std::optional<UserWorkerErrorKind> error;
    } cases[] = {
        {"its own answer",
         command::Output{0, R"({"result":"write_accepted","next_offset":9})", "", false},
         std::nullopt, std::nullopt},
        {"a refusal", command::Output{0, R"({"result":"failure","code":"forbidden"})", "", false},
         UserWorkerFailureCode::Forbidden, std::nullopt},
        {"another request's answer",
         command::Output{0, R"({"result":"write_finished"})", "", false}, std::nullopt,
         UserWorkerErrorKind::WorkerFailed},
        {"an answer that does not decode", command::Output{0, "{}", "", false}, std::nullopt,
         UserWorkerErrorKind::Json},
        {"a worker that failed", CommandError{CommandErrorKind::Failed, Cause::text("x")},
         std::nullopt, UserWorkerErrorKind::WorkerFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner runner;
        if (c.run) {
            runner.on(Tool::Runuser, kArgs, *c.run);
        } else {
            runner.on(Tool::Runuser, kArgs, c.run.error());
        }
        // "AQ==" is base64 for a single byte, so a chunk written at offset 8 ends at 9, the
        // next_offset in the scripted answer.
        Answered<response::WriteAccepted> answer = call_worker(
            runner, kAnn, request::WriteChunk{"/home/ann/.quorvane-upload-1", 8, "AQ=="}, kSetup);
        // Holds for every row, the failing ones included: the request is sent once and not tried
        // again.
        ASSERT_EQ(runner.calls().size(), 1U);
        EXPECT_EQ(
            runner.calls()[0].input,
            R"({"operation":"write_chunk","temporary_path":"/home/ann/.quorvane-upload-1","offset":8,"data":"AQ=="})");
        if (!c.refused && !c.error) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->next_offset, 9U);
            continue;
        }
        ASSERT_FALSE(answer);
        // The error holds one of two types: the worker's own refusal code, or a UserWorkerError
        // for an exchange that went wrong. The alternative is asserted before std::get, which
        // would throw on the wrong one.
        const CallError error = answer.error();
        if (c.refused) {
            ASSERT_TRUE(std::holds_alternative<UserWorkerFailureCode>(error));
            EXPECT_EQ(std::get<UserWorkerFailureCode>(error), *c.refused);
        } else {
            ASSERT_TRUE(std::holds_alternative<UserWorkerError>(error));
            EXPECT_EQ(std::get<UserWorkerError>(error).kind(), *c.error);
        }
    }
}

TEST(UserWorkerClient, ARequestPast3MiBStartsNothing) {
    FakeRunner runner;
    // Measures what the JSON around the path costs, 30 bytes, so the test follows the limit if
    // kMaxMessageBytes changes. The path is filled with kMaxMessageBytes - 30 + 1 letters, one
    // byte more than fits.
    const std::string overhead = R"({"operation":"list","path":""})";
    auto too_large = spawn_and_send_request(
        runner, kAnn, request::List{std::string(kMaxMessageBytes - overhead.size() + 1, 'a')},
        kSetup);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind(), UserWorkerErrorKind::MessageTooLarge);
    // The size is checked before the runner is used, so an oversized request costs no process.
    EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace quorvane::user_worker
