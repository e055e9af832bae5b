#include "core/command/process_runner.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::command {
namespace {

using test_support::TempDir;
using namespace std::chrono_literals;

// A directory of stub tools: each is a small /bin/sh script.
class StubTools {
public:
    void add(std::string_view name, const std::string& body) {
        const auto path = dir_ / std::string(name);
        test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// True once the process is gone or a zombie; waits on the kernel, bounded at ten seconds.
bool process_ended(pid_t pid) {
    return test_support::eventually(
        [pid] {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return true;
            const auto close = line.rfind(')');
            return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
        },
        10s);
}

TEST(ProcessRunner, PassesArgumentsVerbatimWithoutAShell) {
    StubTools tools;
    tools.add("uname", R"(printf '[%s]\n' "$@")");
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Uname, .args = {"a b", "$(id)", "; rm -rf /", "--", ""}});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, "[a b]\n[$(id)]\n[; rm -rf /]\n[--]\n[]\n");
    EXPECT_EQ(out->exit_status, 0);
    EXPECT_FALSE(out->truncated);
}

TEST(ProcessRunner, ReportsFailuresWithTheirDetail) {
    StubTools tools;
    tools.add("uname", "echo 'Access denied' >&2; exit 1");
    tools.add("hostname", "exit 4");
    tools.add("systemctl", "kill -9 $$");
    ProcessRunner runner(tools.path());
    const struct {
        Tool tool;
        std::string want;
    } cases[] = {
        {Tool::Uname, "command failed: Access denied"},
        {Tool::Hostname, "command failed: exit status 4"},
        {Tool::Systemctl, "command failed: terminated by signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        auto out = runner.run({.tool = c.tool});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind(), CommandErrorKind::Failed);
        EXPECT_EQ(out.error().message(), c.want);
    }
}

TEST(ProcessRunner, KeepsOnlyTheFirst512CharactersOfStandardError) {
    StubTools tools;
    // 600 two-byte characters, then a new line.
    tools.add("uname",
              "i=0; while [ $i -lt 600 ]; do printf '\\303\\251' >&2; i=$((i+1)); done; "
              "echo >&2; exit 2");
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Uname});
    ASSERT_FALSE(out);
    std::string want;
    for (int i = 0; i < 512; ++i) want += "\xc3\xa9";
    EXPECT_EQ(out.error().message(), "command failed: " + want);
}

TEST(ProcessRunner, AcceptsTheExitStatusesTheCallerNames) {
    StubTools tools;
    tools.add("systemctl", "echo inactive; exit 3");
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Systemctl, .success_statuses = {0, 3}});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->exit_status, 3);
    EXPECT_EQ(out->out, "inactive\n");
}

TEST(ProcessRunner, CapsOutputAndStillWaitsForTheEnd) {
    StubTools tools;
    tools.add("uname", "head -c 1048576 /dev/zero; echo done >&2");
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Uname, .output_cap = 1000});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out.size(), 1000u);
    EXPECT_TRUE(out->truncated);
    EXPECT_EQ(out->err, "done\n");
}

TEST(ProcessRunner, TimeoutKillsTheWholeProcessGroup) {
    StubTools tools;
    TempDir work;
    const auto pid_file = work / "pid";
    tools.add("uname", "sleep 1000 & echo $! > '" + pid_file.string() + "'; wait");
    ProcessRunner runner(tools.path());
    const auto started = std::chrono::steady_clock::now();
    auto out = runner.run({.tool = Tool::Uname, .timeout = 300ms});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), CommandErrorKind::TimedOut);
    EXPECT_EQ(out.error().message(), "command timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const auto background = std::stoi(test_support::read_file(pid_file));
    EXPECT_TRUE(process_ended(background)) << "background child " << background << " survived";
}

TEST(ProcessRunner, ANewSessionIsLedByTheChildItsStartNamed) {
    StubTools tools;
    TempDir work;
    const auto pid_file = work / "pid";
    // The sixth field of /proc/<pid>/stat is the session id (the name holds no space); with
    // "hang" the stub also leaves a job behind and waits for it.
    tools.add("uname",
              "read -r pid name state parent group session rest < /proc/$$/stat\n"
              "echo $session\n"
              "if [ \"$1\" = hang ]; then sleep 1000 & echo $! > '" +
                  pid_file.string() + "'; wait; fi");
    ProcessRunner runner(tools.path());
    for (const bool new_session : {true, false}) {
        SCOPED_TRACE(new_session);
        int started = -1;
        auto out = runner.run({.tool = Tool::Uname,
                               .new_session = new_session,
                               .on_start = [&started](int pid) { started = pid; }});
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(out->out == std::to_string(started) + "\n", new_session) << out->out;
    }
    // The group kill of a time limit still reaches what the session's leader started.
    auto out =
        runner.run({.tool = Tool::Uname, .args = {"hang"}, .timeout = 300ms, .new_session = true});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), CommandErrorKind::TimedOut);
    const auto background = std::stoi(test_support::read_file(pid_file));
    EXPECT_TRUE(process_ended(background)) << "background child " << background << " survived";
}

TEST(ProcessRunner, TimeoutAlsoEndsAToolThatClosedItsOutput) {
    StubTools tools;
    tools.add("uname", "exec >&- 2>&-; exec sleep 1000");
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Uname, .timeout = 200ms});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), CommandErrorKind::TimedOut);
}

TEST(ProcessRunner, SetsTheLocaleAndTheSystemdVariables) {
    StubTools tools;
    tools.add("systemctl", "env");
    tools.add("uname", "env");
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    ScopedEnv colors("SYSTEMD_COLORS", "1");
    ScopedEnv mark("QUORVANE_RUNNER_TEST", "kept");
    ProcessRunner runner(tools.path());

    auto systemd = runner.run({.tool = Tool::Systemctl});
    ASSERT_TRUE(systemd) << systemd.error().message();
    for (const char* line : {"\nLANG=C\n", "\nLC_ALL=C\n", "\nSYSTEMD_COLORS=0\n",
                             "\nSYSTEMD_PAGER=\n", "\nQUORVANE_RUNNER_TEST=kept\n"}) {
        EXPECT_NE(("\n" + systemd->out).find(line), std::string::npos) << line;
    }
    EXPECT_EQ(systemd->out.find("de_DE"), std::string::npos);
    EXPECT_EQ(systemd->out.find("SYSTEMD_COLORS=1"), std::string::npos);

    auto plain = runner.run({.tool = Tool::Uname});
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_NE(("\n" + plain->out).find("\nLANG=C\n"), std::string::npos);
    EXPECT_EQ(plain->out.find("SYSTEMD_PAGER"), std::string::npos);
}

TEST(ProcessRunner, DaemonInvocationUsesThePathAndTheEnvironmentUnchanged) {
    StubTools tools;
    tools.add("systemctl", "echo \"path-stub LANG=$LANG SYSTEMD_COLORS=${SYSTEMD_COLORS-unset}\"");
    ScopedEnv path("PATH", tools.path().string() + ":/usr/bin:/bin");
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    ::unsetenv("SYSTEMD_COLORS");
    ProcessRunner runner;  // the fixed paths would find the real systemctl, if any
    auto invocation = daemon_invocation(Tool::Systemctl, {"--failed"});
    EXPECT_FALSE(invocation.timeout);
    auto out = runner.run(invocation);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, "path-stub LANG=de_DE.UTF-8 SYSTEMD_COLORS=unset\n");
}

TEST(ProcessRunner, RunsTheRealUnameFromItsFixedPath) {
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    ProcessRunner runner;
    auto out = runner.run({.tool = Tool::Uname, .args = {"-r"}});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, std::string(names.release) + "\n");
}

TEST(ProcessRunner, MissingToolsAreNotFound) {
    StubTools tools;
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Hostname});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), CommandErrorKind::NotFound);
    EXPECT_EQ(out.error().message(), "command not found: " + (tools.path() / "hostname").string());

    ScopedEnv path("PATH", tools.path().string());
    auto searched = ProcessRunner{}.run(daemon_invocation(Tool::Hostname, {}));
    ASSERT_FALSE(searched);
    EXPECT_EQ(searched.error().kind(), CommandErrorKind::NotFound);
}

TEST(ProcessRunner, RunsTheProgramTheCallerFound) {
    StubTools tools;
    StubTools found;
    tools.add("podman", "echo tool directory");
    found.add("engine", "echo \"$0 $1\"");
    ProcessRunner runner(tools.path());
    const auto program = (found.path() / "engine").string();
    auto out = runner.run({.tool = Tool::Podman, .args = {"ps"}, .program = program});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, program + " ps\n");

    // Only an absolute path; one that cannot be run is a start failure, never a search.
    auto relative = runner.run({.tool = Tool::Podman, .program = "engine"});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().kind(), CommandErrorKind::InvalidArgument);
    auto missing = runner.run({.tool = Tool::Podman, .program = program + "-missing"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CommandErrorKind::Spawn);
}

// The daemon and the helper raise their own descriptor limit; a tool starts with the usual one,
// whether it leads a process group or a session.
TEST(ProcessRunner, AToolStartsWithTheUsualSoftDescriptorLimit) {
    test_support::RaisedDescriptorLimit raised;
    ASSERT_GT(raised.soft(), 1024);
    ProcessRunner runner;
    for (const bool new_session : {false, true}) {
        SCOPED_TRACE(new_session ? "a session of its own" : "a process group of its own");
        auto out = runner.run({.tool = Tool::Podman,
                               .args = {"/proc/self/limits"},
                               .program = "/bin/cat",
                               .new_session = new_session});
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(test_support::soft_descriptor_limit(out->out), 1024);
    }
    EXPECT_EQ(test_support::soft_descriptor_limit(test_support::read_file("/proc/self/limits")),
              raised.soft());
}

TEST(ProcessRunner, RefusesArgumentsWithANulByte) {
    StubTools tools;
    TempDir work;
    const auto marker = work / "ran";
    tools.add("uname", "touch '" + marker.string() + "'");
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Uname, .args = {std::string("a\0b", 3)}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), CommandErrorKind::InvalidArgument);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessRunner, ChildGetsNoInputAndNoInheritedDescriptors) {
    TempDir work;
    const int leaked = ::open((work / "open").c_str(), O_CREAT | O_WRONLY, 0600);  // no CLOEXEC
    ASSERT_GE(leaked, 3);
    StubTools tools;
    tools.add("uname",
              "cat; [ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked; echo end");
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Uname});
    ::close(leaked);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out, "end\n");
}

TEST(ProcessRunner, WritesTheInputBytesAndClosesStandardInput) {
    StubTools tools;
    tools.add("uname", "wc -c; cat >/dev/null; echo read-to-end");
    tools.add("hostname", "head -c 3");  // stops reading long before the input ends
    ProcessRunner runner(tools.path());
    const std::string large(1 << 20, 'x');  // more than a pipe holds
    auto counted = runner.run({.tool = Tool::Uname, .input = large});
    ASSERT_TRUE(counted) << counted.error().message();
    EXPECT_EQ(counted->out, "1048576\nread-to-end\n");

    auto early = runner.run({.tool = Tool::Hostname, .input = large});
    ASSERT_TRUE(early) << early.error().message();
    EXPECT_EQ(early->out, "xxx");

    auto exact = runner.run({.tool = Tool::Uname, .input = std::string("name:pw\n")});
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->out, "8\nread-to-end\n");
}

TEST(ProcessRunner, StopAtCapEndsTheProgramAndItsGroup) {
    StubTools tools;
    TempDir work;
    const auto pid_file = work / "pid";
    tools.add("uname", "sleep 1000 & echo $! > '" + pid_file.string() +
                           "'; while :; do head -c 65536 /dev/zero; done");
    ProcessRunner runner(tools.path());
    auto out = runner.run({.tool = Tool::Uname, .output_cap = 100000, .stop_at_cap = true});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), CommandErrorKind::OutputLimit);
    EXPECT_EQ(out.error().message(), "command output exceeded its limit");
    const auto background = std::stoi(test_support::read_file(pid_file));
    EXPECT_TRUE(process_ended(background)) << "background child " << background << " survived";

    // Output that reaches the cap exactly is not past it.
    tools.add("hostname", "head -c 1000 /dev/zero");
    auto exact = runner.run({.tool = Tool::Hostname, .output_cap = 1000, .stop_at_cap = true});
    ASSERT_TRUE(exact) << exact.error().message();
    EXPECT_EQ(exact->out.size(), 1000u);
    EXPECT_FALSE(exact->truncated);
}

TEST(ProcessRunner, TestLeadingArgumentsComeRightAfterTheProgram) {
    StubTools tools;
    tools.add("uname", R"(printf '[%s]' "$@")");
    tools.add("hostname", R"(printf '[%s]' "$@")");
    ProcessRunner runner(ProcessRunner::TestSetup{
        .tool_directory = tools.path(), .leading_args = {{Tool::Uname, {"--file=/t", "-x"}}}});
    EXPECT_EQ(runner.run({.tool = Tool::Uname, .args = {"-r", "--"}})->out,
              "[--file=/t][-x][-r][--]");
    EXPECT_EQ(runner.run({.tool = Tool::Hostname, .args = {"-f"}})->out, "[-f]");
}

TEST(FailureDetail, TrimsAndCutsOnCharacters) {
    const struct {
        const char* name;
        std::string err;
        std::string want;
    } cases[] = {
        {"empty", "", ""},
        {"trailing new lines", "Unit not found.\n\n", "Unit not found."},
        {"exactly 512", std::string(512, 'x'), std::string(512, 'x')},
        {"513 cut to 512", std::string(513, 'x'), std::string(512, 'x')},
        {"multi-byte at the edge", std::string(511, 'x') + "\xe2\x82\xac" + "y",
         std::string(511, 'x') + "\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_detail(c.err), c.want);
    }
}

}  // namespace
}  // namespace quorvane::command

namespace quorvane::command {
namespace {

TEST(ProcessRunner, ALostExitStatusIsNotASuccess) {
    StubTools tools;
    tools.add("uname", "exit 0");
    // With SIGCHLD ignored the kernel reaps children itself and no status can be collected.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
    auto out = ProcessRunner(tools.path()).run({.tool = Tool::Uname});
    ::sigaction(SIGCHLD, &old, nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), CommandErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::command
