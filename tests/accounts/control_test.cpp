/*
 * Drives control_account against a temporary directory with passwd, group and shadow files and a
 * fake runner that answers registered tool calls and records them. A request passes validation
 * first, then runs a tool or rewrites a key file, and last the accounts are listed again, so the
 * answer shows the state after the change. The tests check that order through the recorded calls:
 * none for a refused request, one when the tool or the listing fails, two when a tool and lastlog
 * both ran. They also fix which error kind answers each failure and that the password stays out of
 * arguments and messages.
 */
#include "core/accounts/account_control.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

namespace cmd = quorvane::command;
namespace fs = std::filesystem;
using payloads::AccountAction;
using payloads::AccountControlPayload;
using test_support::write_file;
using Args = std::vector<std::string>;

// The three time limits differ (111, 222 and 333 ms), so a call that was given the wrong one shows
// up in the recorded timeout.
constexpr std::chrono::milliseconds kTool{111};
constexpr std::chrono::milliseconds kHomeTool{222};

// dir and runner must stay declared before system: members are initialized in declaration order,
// and system is built from both.
struct Etc {
    test_support::TempDir dir;
    test_support::FakeRunner runner;
    AccountSystem system{
        runner,
        dir.path(),
        {.lastlog = std::chrono::milliseconds(333), .tool = kTool, .home_tool = kHomeTool}};
    // The least that lets a listing succeed: one user, his primary group, a shadow file and an
    // answer for lastlog. A test that expects a failed listing takes one of these away.
    Etc() {
        write_file(dir / "passwd", "alice:x:1000:1000::/home/alice:/bin/bash\n");
        write_file(dir / "group", "alice:x:1000:\n");
        // Empty, but it has to exist: a missing shadow file ends the listing with an Io error,
        // while a user without a shadow line is still listed.
        write_file(dir / "shadow", "");
        // The listing after a change calls lastlog without arguments. Empty output simply gives no
        // last logins.
        runner.on(cmd::Tool::Lastlog, {}, std::string{});
    }
};

// Builds a payload in which just the action and what fill sets differ from the defaults, so a case
// shows the members that matter to it. Calling an empty std::function would throw, hence the test
// before the call.
AccountControlPayload request(AccountAction action,
                              const std::function<void(AccountControlPayload&)>& fill = {}) {
    AccountControlPayload p;
    p.action = action;
    if (fill) fill(p);
    return p;
}

// One row for each action that runs a plain tool. PasswordSet and AuthorizedKeysReplace have tests
// of their own, since the one feeds standard input and the other writes a file.
TEST(ControlAccount, RunsEachToolWithItsExactArgumentsThenLists) {
    using enum AccountAction;
    using cmd::Tool;
    const struct {
        const char* name;
        AccountControlPayload request;
        Tool tool;
        Args args;
        // Rows without a fifth value expect the ordinary limit. The longer kHomeTool goes with
        // usermod -m and userdel -r; useradd -m keeps the ordinary one.
        std::chrono::milliseconds timeout = kTool;
    } cases[] = {
        {"user_create with a home made",
         request(UserCreate,
                 [](auto& p) {
                     // create_home chooses between -m and -M. One of the two is passed in both
                     // cases, so the machine's own useradd default does not decide whether a home
                     // is made.
                     p.username = "alice", p.home_directory = "/home/alice",
                     p.login_shell = "/bin/bash", p.create_home = true;
                 }),
         Tool::Useradd,
         {"-m", "-d", "/home/alice", "-s", "/bin/bash", "alice"}},
        {"user_create without a home made",
         request(UserCreate,
                 [](auto& p) {
                     p.username = "alice", p.home_directory = "/home/alice",
                     p.login_shell = "/bin/bash";
                 }),
         Tool::Useradd,
         {"-M", "-d", "/home/alice", "-s", "/bin/bash", "alice"}},
        {"user_create with every member",
         request(UserCreate,
                 [](auto& p) {
                     // Supplementary groups are joined by commas in the order of the request, not
                     // sorted: wheel then docker gives "wheel,docker". The user name comes last,
                     // after the options.
                     p.username = "alice", p.full_name = "Alice L", p.home_directory = "/h",
                     p.login_shell = "/bin/sh", p.primary_group = "staff",
                     p.supplementary_groups = {"wheel", "docker"};
                 }),
         Tool::Useradd,
         {"-M", "-c", "Alice L", "-d", "/h", "-s", "/bin/sh", "-g", "staff", "-G", "wheel,docker",
          "alice"}},
        {"user_update with the user name only",
         request(UserUpdate, [](auto& p) { p.username = "alice"; }),
         Tool::Usermod,
         {"-G", "", "alice"}},
        {"user_update with create_home but no home directory",
         request(UserUpdate,
                 [](auto& p) {
                     // usermod accepts -m only together with -d, so create_home without a home
                     // directory adds nothing. The empty group list still sends -G with an empty
                     // value: an update states the whole set of supplementary groups, and leaving
                     // them out of the request removes the user from them.
                     p.username = "alice", p.create_home = true, p.login_shell = "/bin/zsh";
                 }),
         Tool::Usermod,
         {"-s", "/bin/zsh", "-G", "", "alice"}},
        {"user_update moving the home",
         request(UserUpdate,
                 [](auto& p) {
                     // With both a new path and create_home the home's contents are moved, which
                     // may take long, hence kHomeTool. The next row gives the path alone: -d
                     // without -m, under the ordinary limit.
                     p.username = "alice", p.full_name = "A", p.home_directory = "/new",
                     p.create_home = true, p.primary_group = "staff",
                     p.supplementary_groups = {"audio", "wheel"};
                 }),
         Tool::Usermod,
         {"-c", "A", "-m", "-d", "/new", "-g", "staff", "-G", "audio,wheel", "alice"},
         kHomeTool},
        {"user_update with a home directory alone",
         request(UserUpdate, [](auto& p) { p.username = "alice", p.home_directory = "/new"; }),
         Tool::Usermod,
         {"-d", "/new", "-G", "", "alice"}},
        {"user_delete keeping the home",
         request(UserDelete, [](auto& p) { p.username = "alice"; }),
         Tool::Userdel,
         {"alice"}},
        {"user_delete removing the home",
         request(UserDelete, [](auto& p) { p.username = "alice", p.remove_home = true; }),
         Tool::Userdel,
         {"-r", "alice"},
         kHomeTool},
        {"user_lock",
         request(UserLock, [](auto& p) { p.username = "alice"; }),
         Tool::Usermod,
         {"-L", "alice"}},
        {"user_unlock",
         request(UserUnlock, [](auto& p) { p.username = "alice"; }),
         Tool::Usermod,
         {"-U", "alice"}},
        {"group_create ignores a user name",
         request(GroupCreate, [](auto& p) { p.group_name = "staff", p.username = "alice"; }),
         Tool::Groupadd,
         {"staff"}},
        {"group_delete",
         request(GroupDelete, [](auto& p) { p.group_name = "staff"; }),
         Tool::Groupdel,
         {"staff"}},
        {"group_member_add",
         request(GroupMemberAdd, [](auto& p) { p.username = "alice", p.group_name = "staff"; }),
         Tool::Gpasswd,
         {"-a", "alice", "staff"}},
        {"group_member_remove",
         request(GroupMemberRemove, [](auto& p) { p.username = "alice", p.group_name = "staff"; }),
         Tool::Gpasswd,
         {"-d", "alice", "staff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory and runner for each row, so the recorded calls begin empty and the
        // indexes 0 and 1 below belong to this row.
        Etc etc;
        // The answer is registered for this exact tool and argument list.
        etc.runner.on(c.tool, c.args, std::string{});
        auto controlled = control_account(etc.system, c.request);
        ASSERT_TRUE(controlled) << controlled.error().message();
        EXPECT_EQ(controlled->action, c.request.action);
        ASSERT_EQ(controlled->listing.users.size(), 1U);
        const auto calls = etc.runner.calls();
        // Fatal, because the lines below index both calls.
        ASSERT_EQ(calls.size(), 2U);
        EXPECT_EQ(calls[0].tool, c.tool);
        EXPECT_EQ(calls[0].args, c.args);
        EXPECT_EQ(calls[0].timeout, c.timeout);
        EXPECT_EQ(calls[0].environment, cmd::Environment::Controlled);  // LANG=C, LC_ALL=C
        // These tools get no standard input; it is used for the password alone.
        EXPECT_FALSE(calls[0].input.has_value());
        // lastlog comes second: the listing is made after the change, or it would answer with the
        // old state.
        EXPECT_EQ(calls[1].tool, cmd::Tool::Lastlog);
    }
}

// Arguments of a running process can be read by other users in the process list, so the password
// may travel through standard input alone.
TEST(ControlAccount, SetsThePasswordThroughStandardInputOnly) {
    Etc etc;
    // The spaces show that the password reaches the tool unquoted and unchanged.
    const std::string password = "correct horse battery";
    etc.runner.on(cmd::Tool::Chpasswd, {}, std::string{});
    auto controlled = control_account(etc.system, request(AccountAction::PasswordSet, [&](auto& p) {
                                          p.username = "alice", p.password = password;
                                      }));
    ASSERT_TRUE(controlled) << controlled.error().message();
    const auto calls = etc.runner.calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].tool, cmd::Tool::Chpasswd);
    EXPECT_TRUE(calls[0].args.empty());
    // chpasswd reads one name:password record per line, here "alice:correct horse battery" and a
    // line feed.
    EXPECT_EQ(calls[0].input, "alice:" + password + "\n");
    // Unlike the other tools, which run in the Controlled environment, chpasswd is run with the
    // inherited one.
    EXPECT_EQ(calls[0].environment, cmd::Environment::Inherit);
}

// A tool that ran and failed, or ran out of time, is CommandFailed; a tool that is not there is
// Io, since no change was even tried.
TEST(ControlAccount, ToolFailureIsCommandFailedWithoutTheListingOrThePassword) {
    const struct {
        const char* name;
        cmd::CommandError error;
        AccountErrorKind want;
    } cases[] = {
        {"exit without success",
         cmd::CommandError{cmd::CommandErrorKind::Failed,
                           Cause::text("  chpasswd: line 1: user 'alice' does not exist\n")},
         AccountErrorKind::CommandFailed},
        {"time limit", cmd::CommandError{cmd::CommandErrorKind::TimedOut},
         AccountErrorKind::CommandFailed},
        {"tool missing", cmd::CommandError{cmd::CommandErrorKind::NotFound, Cause::text("x")},
         AccountErrorKind::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Etc etc;
        // Registering an error in place of output makes the runner answer the call with that
        // failure.
        etc.runner.on(cmd::Tool::Chpasswd, {}, c.error);
        auto controlled =
            control_account(etc.system, request(AccountAction::PasswordSet, [](auto& p) {
                                p.username = "alice", p.password = "hunter2hunter2";
                            }));
        ASSERT_FALSE(controlled);
        EXPECT_EQ(controlled.error().kind(), c.want);
        // Looks for half of the password "hunter2hunter2", so a message that held just a part of
        // it would be caught too.
        EXPECT_EQ(controlled.error().message().find("hunter2"), std::string::npos);
        EXPECT_EQ(etc.runner.calls().size(), 1U);  // no listing after a failed change
    }
}

TEST(FailureFromStderr, TrimsReplacesAndCutsTo512Characters) {
    // White space and line feeds go from both ends; the text in between is kept as it is.
    EXPECT_EQ(failure_from_stderr("\n  useradd: user 'a' already exists \n").lower()->message(),
              "useradd: user 'a' already exists");
    // A lone 0xFF is not valid UTF-8 and becomes U+FFFD, whose three bytes are EF BF BD, so the
    // message can be handled as UTF-8 text.
    EXPECT_EQ(failure_from_stderr("bad \xff byte").lower()->message(), "bad \xEF\xBF\xBD byte");
    std::string long_text;
    for (int i = 0; i < 600; ++i) long_text += "\xC3\xA9";  // "é", two bytes each
    // The limit counts characters, not bytes: of 600 characters (1200 bytes) 512 stay, which is
    // 1024 bytes. A cut at 512 bytes would keep only 256 of them.
    EXPECT_EQ(failure_from_stderr(long_text).lower()->message(), long_text.substr(0, 1024));
}

TEST(ControlAccount, RefusedRequestsRunNothing) {
    using enum AccountAction;
    // Each row breaks one rule. A line feed in a password would begin a second chpasswd record,
    // and a group name such as "-r" would be taken by groupadd for an option.
    const struct {
        const char* name;
        AccountControlPayload request;
    } cases[] = {
        {"password of 7 bytes",
         request(PasswordSet, [](auto& p) { p.username = "alice", p.password = "1234567"; })},
        {"password holding a colon",
         request(PasswordSet, [](auto& p) { p.username = "alice", p.password = "pass:word1"; })},
        {"password holding a line feed",
         request(PasswordSet, [](auto& p) { p.username = "alice", p.password = "pass\nword1"; })},
        {"user_create without a shell",
         request(UserCreate, [](auto& p) { p.username = "alice", p.home_directory = "/h"; })},
        {"user_create with a relative home", request(UserCreate,
                                                     [](auto& p) {
                                                         // Name and shell are given, so the home path without
                                                         // a leading slash is what gets refused.
                                                         p.username = "alice",
                                                         p.home_directory = "h",
                                                         p.login_shell = "/bin/sh";
                                                     })},
        {"group name that reads as an option",
         request(GroupCreate, [](auto& p) { p.group_name = "-r"; })},
        {"129 keys", request(AuthorizedKeysReplace,
                             [](auto& p) {
                                 p.username = "alice";
                                 // The same line is accepted when sent once, as
                                 // ReplacesKeysOfAUserFoundInPasswd shows; here the number of
                                 // lines is refused.
                                 p.authorized_keys.assign(129, "ssh-ed25519 AAAA k");
                             })},
        {"key with a restriction option", request(AuthorizedKeysReplace,
                                                  [](auto& p) {
                                                      p.username = "alice";
                                                      // The authorized_keys format allows options in front
                                                      // of the key type, but a request may not carry them.
                                                      p.authorized_keys = {
                                                          "restrict ssh-ed25519 AAAA k"};
                                                  })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Etc etc;
        auto controlled = control_account(etc.system, c.request);
        ASSERT_FALSE(controlled);
        EXPECT_EQ(controlled.error().kind(), AccountErrorKind::Validation);
        // No tool and no lastlog: validation comes before anything that could change or read the
        // accounts.
        EXPECT_TRUE(etc.runner.calls().empty());
    }
}

TEST(ControlAccount, ReplacesKeysOfAUserFoundInPasswd) {
    Etc etc;
    test_support::TempDir homes;
    const auto home = homes / "alice";
    fs::create_directory(home);
    // The entry carries the ids of the user running the test, so the files made in this home can
    // belong to him without root's rights. The home itself lies in a directory apart from the
    // account files.
    write_file(etc.dir / "passwd", "alice:x:" + std::to_string(::getuid()) + ":" +
                                       std::to_string(::getgid()) + "::" + home.string() +
                                       ":/bin/bash\n");
    auto controlled =
        control_account(etc.system, request(AccountAction::AuthorizedKeysReplace, [](auto& p) {
                            p.username = "alice";
                            p.authorized_keys = {"ssh-ed25519 AAAA k"};
                        }));
    ASSERT_TRUE(controlled) << controlled.error().message();
    EXPECT_EQ(test_support::read_file(home / ".ssh/authorized_keys"), "ssh-ed25519 AAAA k\n");
    // The listing after the change already counts the new key.
    EXPECT_EQ(controlled->listing.users.at(0).authorized_key_count, 1);

    // bob has no passwd line, so there is no home to write to. The request itself is valid, which
    // is why the answer is NotFound and not Validation.
    auto unknown = control_account(etc.system, request(AccountAction::AuthorizedKeysReplace,
                                                       [](auto& p) { p.username = "bob"; }));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AccountErrorKind::NotFound);
}

// An error from control_account does not prove that nothing changed: here the lock succeeded and
// only the listing after it failed.
TEST(ControlAccount, AChangeWhoseListingFailsAnswersTheListingsError) {
    Etc etc;
    // Takes away a file the listing needs but usermod's fake answer does not.
    fs::remove(etc.dir / "shadow");
    etc.runner.on(cmd::Tool::Usermod, {"-L", "alice"}, std::string{});
    auto controlled = control_account(
        etc.system, request(AccountAction::UserLock, [](auto& p) { p.username = "alice"; }));
    ASSERT_FALSE(controlled);
    EXPECT_EQ(controlled.error().kind(), AccountErrorKind::Io);
    EXPECT_EQ(etc.runner.calls().size(), 1U);  // the change ran
}

}  // namespace
}  // namespace quorvane::accounts
