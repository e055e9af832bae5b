// The resolution on scripted lookups: captured `getent passwd` lines as the name service prints
// them, and stub lookups that hang or flood.

#include "core/accounts/resolve_execution_user.hpp"

#include "core/command/process_runner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

using namespace std::chrono_literals;
using command::Tool;
using user_worker::UserWorkerErrorKind;

// A setup whose login.defs is missing: UID_MIN is the default 1000.
ResolutionSetup default_setup(const test_support::TempDir& dir) {
    // Only the path is set here. A test that wants another floor writes a file at this path before
    // it resolves, as LoginDefsSetsTheLowestLoginUid does. The timeout and the output cap stay at
    // their defaults, which the first test checks through the recorded call.
    return ResolutionSetup{.login_defs = dir / "login.defs"};
}

// An exit status and a death by signal share the kind Failed and differ only in this text, so the
// resolution can be tested for treating both alike.
command::CommandError failed(std::string detail) {
    return command::CommandError{command::CommandErrorKind::Failed, Cause::text(std::move(detail))};
}

TEST(ResolveExecutionUser, LooksUpTheNameThroughGetentWithItsBounds) {
    test_support::TempDir dir;
    test_support::FakeRunner runner;
    // The answer is tied to this exact argument list, so the name must be passed on unchanged as
    // one argument. The line ends in CR LF to show that both bytes are stripped before the shell
    // is taken.
    runner.on(Tool::Getent, {"passwd", "alice"},
              "alice:x:1001:1001:Alice:/home/alice:/bin/bash\r\n");
    auto user = resolve_execution_user(runner, "alice", default_setup(dir));
    // The assertion must end the test on failure, because the lines below dereference the result.
    // The streamed message is built only when the check fails, so error() is not asked of a result
    // that holds a user.
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(user->username, "alice");
    EXPECT_EQ(user->uid, 1001U);
    EXPECT_EQ(user->gid, 1001U);
    EXPECT_EQ(user->home_directory, "/home/alice");
    EXPECT_EQ(user->shell, "/bin/bash");  // the carriage return is not part of it

    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1U);
    // default_setup leaves both bounds alone, so these are the defaults: ten seconds, and 64 *
    // 1024 = 65536 bytes of output.
    EXPECT_EQ(calls[0].timeout, std::chrono::milliseconds(10'000));
    EXPECT_EQ(calls[0].output_cap, 64U * 1024U);
    EXPECT_TRUE(calls[0].stop_at_cap);
}

TEST(ResolveExecutionUser, NamesOutsideTheRuleStartNothing) {
    test_support::TempDir dir;
    test_support::FakeRunner runner;
    // Each name breaks the rule in its own way: 33 letters fail on length alone, "al:ice" holds
    // the separator of passwd fields, and "--help" would be read by getent as an option instead of
    // a key.
    for (const std::string& name : std::vector<std::string>{
             "", "Alice", "1alice", "-alice", std::string(33, 'a'), "al ice", "al:ice", "--help"}) {
        SCOPED_TRACE(name);
        auto user = resolve_execution_user(runner, name, default_setup(dir));
        ASSERT_FALSE(user);
        EXPECT_EQ(user.error().kind(), UserWorkerErrorKind::InvalidUsername);
    }
    // No answer was scripted, and the empty call list shows that the name is judged before a
    // process is started.
    EXPECT_TRUE(runner.calls().empty());
}

TEST(ResolveExecutionUser, OutcomesOfTheLookupLine) {
    test_support::TempDir dir;
    // Some rows fix which check wins. Root has uid 0, below 1000, yet must give InvalidAccount and
    // not NotLoginUser. With uid 2, bash does not help: the floor counts as well as the shell.
    // "/usr/bin/falsetto" passes, so "false" is not matched as a prefix. 4294967296 is 2^32, one
    // more than 32 bits hold, while 4294967295 fits but equals (uid_t)-1, which system calls use
    // for "no id". The long shell is a slash and 512 letters, 513 bytes.
    const struct {
        const char* name;
        std::string username;
        // Raw bytes as getent would print them. Bytes that are not UTF-8 are accepted in the
        // password and comment fields but refused in home and shell, which are returned to the
        // caller. The home row splits its literal because a hex escape swallows every hex digit
        // after it: "\xe9b" would be read as one escape.
        std::string out;
        std::optional<UserWorkerErrorKind> want;  // nothing: resolves
    } cases[] = {
        {"root is found but refused", "root", "root:x:0:0:root:/root:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"system account with nologin", "sysd", "sysd:x:2:2::/:/usr/sbin/nologin\n",
         UserWorkerErrorKind::NotLoginUser},
        {"system account with bash", "sysd", "sysd:x:2:2::/:/bin/bash\n",
         UserWorkerErrorKind::NotLoginUser},
        {"uid just below UID_MIN", "bob", "bob:x:999:999::/home/bob:/bin/bash\n",
         UserWorkerErrorKind::NotLoginUser},
        {"uid at UID_MIN", "bob", "bob:x:1000:1000::/home/bob:/bin/bash\n", std::nullopt},
        {"false shell", "bob", "bob:x:1001:1001::/home/bob:/bin/false\n",
         UserWorkerErrorKind::NotLoginUser},
        {"falsetto shell", "bob", "bob:x:1001:1001::/home/bob:/usr/bin/falsetto\n", std::nullopt},
        {"name in another case", "bob", "Bob:x:1001:1001::/home/bob:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"uid with a plus sign", "bob", "bob:x:+1001:1001::/home/bob:/bin/bash\n", std::nullopt},
        {"uid with a minus sign", "bob", "bob:x:-1001:1001::/home/bob:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"uid followed by a space", "bob", "bob:x:1001 :1001::/home/bob:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"gid past 32 bits", "bob", "bob:x:1001:4294967296::/home/bob:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"the overflow uid", "bob", "bob:x:4294967295:1::/home/bob:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"six fields", "bob", "bob:x:1001:1001::/home/bob\n", UserWorkerErrorKind::InvalidAccount},
        {"eight fields", "bob", "bob:x:1001:1001::/home/bob:/bin/bash:\n",
         UserWorkerErrorKind::InvalidAccount},
        {"relative home", "bob", "bob:x:1001:1001::home/bob:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"empty shell", "bob", "bob:x:1001:1001::/home/bob:\n",
         UserWorkerErrorKind::InvalidAccount},
        {"shell past 512 bytes", "bob", "bob:x:1001:1001::/home/bob:/" + std::string(512, 's'),
         UserWorkerErrorKind::InvalidAccount},
        {"empty output", "bob", "", UserWorkerErrorKind::InvalidAccount},
        {"empty first line", "bob", "\nbob:x:1001:1001::/home/bob:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"a Latin-1 comment", "bob", "bob:x:1001:1001:\xe9t\xe9:/home/bob:/bin/bash\n",
         std::nullopt},
        {"a password field that is not UTF-8", "bob",
         "bob:\xff\xfe:1001:1001::/home/bob:/bin/bash\n", std::nullopt},
        {"a home that is not UTF-8", "bob",
         "bob:x:1001:1001::/home/b\xe9"
         "b:/bin/bash\n",
         UserWorkerErrorKind::InvalidAccount},
        {"a shell that is not UTF-8", "bob", "bob:x:1001:1001::/home/bob:/bin/b\xe2sh\n",
         UserWorkerErrorKind::InvalidAccount},
        {"only the first line counts", "bob", "bob:x:1001:1001::/home/bob:/bin/bash\ngarbage\n",
         std::nullopt},
        {"no line feed at all", "bob", "bob:x:1001:1001::/home/bob:/bin/bash", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runner for each row, since many rows script a different answer to the same
        // question about "bob".
        test_support::FakeRunner runner;
        runner.on(Tool::Getent, {"passwd", c.username}, c.out);
        auto user = resolve_execution_user(runner, c.username, default_setup(dir));
        if (!c.want) {
            EXPECT_TRUE(user) << user.error().message();
        } else {
            // A failure here leaves the whole test, so later rows do not run; the check is needed
            // because error() is read next.
            ASSERT_FALSE(user);
            EXPECT_EQ(user.error().kind(), *c.want);
        }
    }
}

TEST(ResolveExecutionUser, LoginDefsSetsTheLowestLoginUid) {
    test_support::TempDir dir;
    // Tabs separate key and value. The uid 600 used below lies between this 500 and the default
    // 1000, so the account resolves only if the file was really read.
    test_support::write_file(dir / "login.defs", "UID_MIN\t\t500\n");
    test_support::FakeRunner runner;
    runner.on(Tool::Getent, {"passwd", "carol"}, "carol:x:600:600::/home/carol:/bin/sh\n");
    EXPECT_TRUE(resolve_execution_user(runner, "carol", default_setup(dir)));
}

TEST(ResolveExecutionUser, LookupFailuresAreNotFoundOrIo) {
    test_support::TempDir dir;
    using K = command::CommandErrorKind;
    // The split to keep: a lookup that ran and failed means the account is not there, while one
    // that could not start, hung or was cut short says nothing about the account and is Io. The
    // truncated row has exit status 0, so success of the process alone must not lead to parsing
    // its "x".
    const struct {
        const char* name;
        // Holds either an output or an error, so that one table can script both sorts of answer.
        command::Result<command::Output> answer;
        UserWorkerErrorKind want;
    } cases[] = {
        {"unknown name (status 2)", failed("exit status 2"), UserWorkerErrorKind::NotFound},
        {"killed by a signal", failed("terminated by signal 9"), UserWorkerErrorKind::NotFound},
        {"no lookup program", command::CommandError{K::NotFound, Cause::text("/usr/bin/getent")},
         UserWorkerErrorKind::Io},
        {"cannot start", command::CommandError{K::Spawn, Cause::os_errno(EAGAIN)},
         UserWorkerErrorKind::Io},
        {"hung name service", command::CommandError{K::TimedOut}, UserWorkerErrorKind::Io},
        {"output past the cap", command::Output{.exit_status = 0, .out = "x", .truncated = true},
         UserWorkerErrorKind::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeRunner runner;
        // The two branches hand the runner an output or an error, whichever the row holds.
        if (c.answer) {
            runner.on(Tool::Getent, {"passwd", "dave"}, *c.answer);
        } else {
            runner.on(Tool::Getent, {"passwd", "dave"}, c.answer.error());
        }
        auto user = resolve_execution_user(runner, "dave", default_setup(dir));
        ASSERT_FALSE(user);
        EXPECT_EQ(user.error().kind(), c.want);
    }
}

// A lookup program standing in for getent.
void write_stub(const std::filesystem::path& directory, const std::string& body) {
    // The file must be called getent, because the real ProcessRunner below is given this directory
    // to find the tool in.
    const auto path = directory / "getent";
    test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
    // The script needs its execute bit, or the row would end in a failed start, which is also Io,
    // and prove nothing about the bounds.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(ResolveExecutionUser, AHungOrFloodingLookupIsCutOffAsIo) {
    // With exec the shell becomes the sleep, so no child is left holding the output pipe once the
    // process is killed. The flood repeats a line that would resolve on its own: it has 39 bytes
    // with its line feed, so 4096 bytes hold 105 whole lines, and Io shows that a cut-off output
    // is refused even when its first line is good.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"hangs", "exec sleep 60"},
        {"floods", "while :; do echo 'erin:x:1001:1001::/home/erin:/bin/bash'; done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        write_stub(dir.path(), c.body);
        command::ProcessRunner runner(dir.path());
        auto setup = default_setup(dir);
        // Short bounds keep the test quick; the default would wait ten seconds on the sleep. Both
        // bounds end in Io, so the test does not tell which of them stopped the flood.
        setup.lookup_timeout = 300ms;
        setup.lookup_output_cap = 4096;
        auto user = resolve_execution_user(runner, "erin", setup);
        ASSERT_FALSE(user);
        EXPECT_EQ(user.error().kind(), UserWorkerErrorKind::Io);
    }
}

TEST(ResolveExecutionUser, ErrorTexts) {
    using enum UserWorkerErrorKind;
    // Without a cause the message is the bare sentence; with one, as in the next check, the cause
    // follows after a colon.
    EXPECT_EQ(user_worker::UserWorkerError{NotLoginUser}.message(),
              "execution account is not an interactive login user");
    EXPECT_EQ(user_worker::UserWorkerError(Io, Cause::text("broken pipe")).message(),
              "user context I/O failed: broken pipe");
}

}  // namespace
}  // namespace quorvane::accounts
