// The client's command line, environment and reading of the answer, with a scripted runner.

#include "core/user_worker/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_runner.hpp"

namespace quorvane::user_worker {
namespace {

using command::CommandError;
using command::CommandErrorKind;
using command::Tool;
using test_support::FakeRunner;

// Drives the client's untyped call against a scripted runner, so no worker process starts and no
// account called ann has to exist. Two of the tests script a reply for one exact runuser command
// line, call spawn_and_send_request, and check the decoded answer, the recorded call or the kind
// of error; the last shows that an oversized request never reaches the runner. The constants
// belong together: kArgs is the command line that follows from kAnn's name and kSetup's
// executable, so changing one means changing the others.
const payloads::UserResolvedPayload kAnn{"ann", 1000, 1000, "/home/ann", "/bin/bash"};
const std::vector<std::string> kArgs{"-u", "ann", "--", "/opt/agent", "user-worker"};
const ClientSetup kSetup{.executable = "/opt/agent"};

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
    // These entries come from kAnn and go on top of the inherited environment; uid 1000 gives the
    // last one its /run/user/1000.
    EXPECT_EQ(call.set_environment,
              (std::vector<std::string>{"HOME=/home/ann", "USER=ann", "LOGNAME=ann",
                                        "XDG_RUNTIME_DIR=/run/user/1000"}));
    EXPECT_TRUE(call.discard_stderr);
    EXPECT_EQ(call.input, R"({"operation":"delete","path":"/home/ann/x","recursive":false})");
    EXPECT_TRUE(call.stop_at_cap);
    EXPECT_EQ(call.output_cap, kMaxMessageBytes);
    EXPECT_EQ(call.timeout, kOperationTimeLimit);

    // Without a program of its own the client runs the executable it is part of.
    FakeRunner own;
    own.on(Tool::Runuser,
           {"-u", "ann", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
            "user-worker"},
           R"({"result":"write_ready"})");
    // The untyped call does not match the answer to the request: a write_ready is accepted here
    // for a ContainersList.
    EXPECT_TRUE(spawn_and_send_request(own, kAnn, request::ContainersList{}));
}

TEST(UserWorkerClient, WhatTheRunEndedWithBecomesTheError) {
    // The rows fall into three groups: a run that failed, timed out or overflowed is WorkerFailed,
    // a command that could not be started is Io, and a finished run whose output is not one known
    // answer is Json. The trailing "!" alone spoils an otherwise valid answer.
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
        {"text after the answer", command::Output{0, R"({"result":"write_ready"}!)", "", false},
         UserWorkerErrorKind::Json},
        {"the helper's capacity code",
         command::Output{0, R"({"result":"failure","code":"capacity"})", "", false},
         UserWorkerErrorKind::Json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner runner;
        if (c.run) {
            runner.on(Tool::Runuser, kArgs, *c.run);
        } else {
            runner.on(Tool::Runuser, kArgs, c.run.error());
        }
        auto answer = spawn_and_send_request(runner, kAnn, request::List{"/"}, kSetup);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind(), c.error);
    }
}

TEST(UserWorkerClient, ARequestPast3MiBStartsNothing) {
    FakeRunner runner;
    // The empty list request takes 30 bytes and each 'a' adds one without escaping, so a path of
    // kMaxMessageBytes - 29 characters makes a message exactly one byte over the limit.
    const std::string overhead = R"({"operation":"list","path":""})";
    auto too_large = spawn_and_send_request(
        runner, kAnn, request::List{std::string(kMaxMessageBytes - overhead.size() + 1, 'a')},
        kSetup);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind(), UserWorkerErrorKind::MessageTooLarge);
    EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace quorvane::user_worker
