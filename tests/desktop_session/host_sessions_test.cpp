// Starts and stops with real host processes: small /bin/sh hosts run as a useradd user (in a
// private /etc) through runuser, loginctl's answers scripted, getent and kill real. After every
// failure and every stop nothing of the host's process group may be left.

#include "core/command/process_runner.hpp"
#include "core/desktop_session/desktop_session.hpp"
#include "core/desktop_session/restore_token.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "desktop_test_support.hpp"
#include "support/eventually.hpp"
#include "support/fake_runner.hpp"
#include "support/private_etc.hpp"
#include "support/test_support.hpp"

namespace quorvane::desktop_session {
namespace {

namespace cmd = quorvane::command;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kUser[] = "qv-desk";
const base::Uuid kOwner = *base::Uuid::parse("11111111-2222-4333-8444-555555555555");
const base::Uuid kOther = *base::Uuid::parse("99999999-2222-4333-8444-555555555555");
const base::Uuid kSession = *base::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100");

// loginctl scripted, everything else (getent, kill) real.
class MixedRunner final : public cmd::Runner {
public:
    cmd::Result<cmd::Output> run(const cmd::Invocation& invocation) override {
        if (invocation.tool == cmd::Tool::Loginctl) return loginctl.run(invocation);
        return real.run(invocation);
    }
    test_support::FakeRunner loginctl;
    cmd::ProcessRunner real;
};

// The process's private /etc with the host user in it, made once per test process and taken
// away when the process ends.
struct Account {
    test_support::TempDir dir;
    std::optional<uid_t> uid;
    std::string why_not;
    Account() {
        ::chmod(dir.path().c_str(), 0755);
        if (auto why = test_support::enter_private_etc(dir.path())) {
            why_not = *why;
            return;
        }
        fs::create_directory(dir / "home");
        ::chmod((dir / "home").c_str(), 0755);
        uid = test_support::add_user(kUser, "/bin/sh", dir / "home");
        if (!uid) why_not = "useradd failed";
    }
    ~Account() {
        // The copy is bound over /etc; unbound first, the directory then goes with `dir`.
        if (why_not.empty()) ::umount2("/etc", MNT_DETACH);
    }
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;
};
Account& account() {
    static Account made;  // for the whole process, as the namespace is
    return made;
}

// A machine of one test: its state directory and root, the hosts' scripts and a directory the
// hosts write what they saw into.
struct Desktop {
    test_support::TempDir dir;
    fs::path out = dir / "out";
    MixedRunner runner;
    accounts::ResolutionSetup resolution;
    std::shared_ptr<DesktopHostState> state;

    // The user's one session, of this type and display; no type: list-sessions fails.
    explicit Desktop(const std::string& display = "wayland-1",
                     const std::optional<std::string>& type = "wayland") {
        ::chmod(dir.path().c_str(), 0755);
        fs::create_directory(out);
        ::chmod(out.c_str(), 0777);
        if (!type) {
            runner.loginctl.on(cmd::Tool::Loginctl, test::kListSessions,
                               test::exited_unsuccessfully());
            use_host("exit 1");
            return;
        }
        const auto line = fmt::format("     c2 {} {} seat0 tty2\n", *account().uid, kUser);
        runner.loginctl.on(cmd::Tool::Loginctl, test::kListSessions, line);
        std::string show =
            fmt::format("Id=c2\nUser={}\nName={}\nType={}\nActive=yes\nState=active\n",
                        *account().uid, kUser, *type);
        if (!display.empty()) show += "Display=" + display + "\n";
        runner.loginctl.on(cmd::Tool::Loginctl, test::show_session("c2"), show);
        use_host("exit 1");
    }
    // The host: a /bin/sh script that first notes its process group and environment.
    void use_host(const std::string& body, std::chrono::milliseconds deadline = 5s) {
        const auto script = dir / ("host-" + std::to_string(++hosts_));
        test_support::write_file(script, fmt::format("#!/bin/sh\n"
                                                     "cut -d' ' -f5 /proc/$$/stat > {0}/pgid\n"
                                                     "env > {0}/env\n"
                                                     "{1}\n",
                                                     out.string(), body));
        ::chmod(script.c_str(), 0755);
        state = new_host_state(dir / "state", {.root = dir / "root",
                                               .search_path = std::nullopt,
                                               .host_executable = script,
                                               .reply_deadline = deadline,
                                               .end = {.kill_timeout = 5s, .exit_wait = 300ms}});
    }
    Result<payloads::DesktopStartedPayload> start(const base::Uuid& owner = kOwner) {
        return start_session(*state, {runner, resolution}, owner, request());
    }
    Result<payloads::DesktopStoppedPayload> stop(const base::Uuid& owner = kOwner) {
        return stop_session(*state, {runner, resolution}, owner, {kSession});
    }
    static payloads::DesktopStartPayload request() {
        return {.session_id = kSession,
                .execution_user = kUser,
                .offer_sdp = "v=0\r\n",
                .width = 1280,
                .height = 720,
                .frames_per_second = 30,
                .bitrate = 2'000'000};
    }
    // The host's process group as the host noted it; 0 when it never ran.
    pid_t group() const {
        std::ifstream in(out / "pgid");
        pid_t pgid = 0;
        in >> pgid;
        return pgid;
    }
    std::string seen(const char* name) const { return test_support::read_file(out / name); }

private:
    int hosts_ = 0;
};

// Processes of the group that have not ended (zombies count as ended), now.
int alive_in_group(pid_t pgid) {
    int alive = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) {
            continue;
        }
        if (pgrp == pgid && state != 'Z') ++alive;
    }
    return alive;
}

// The same, once they had up to 5 s to go.
int left_in_group(pid_t pgid) {
    (void)test_support::eventually([pgid] { return alive_in_group(pgid) == 0; }, 5s);
    return alive_in_group(pgid);
}

std::string started_reply(const std::string& session_id = kSession.to_string(),
                          const std::string& token_member = "") {
    return fmt::format(
        R"({{{}"started":{{"session_id":"{}","answer_sdp":"v=0","backend":"wayland_portal","codec":"h264"}}}})",
        token_member, session_id);
}

// printf of a JSON text in a /bin/sh script.
std::string say(const std::string& json) {
    return "printf '%s\\n' '" + json + "'";
}

class HostSessions : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!account().uid) GTEST_SKIP() << account().why_not;
    }
};

TEST_F(HostSessions, AnAnsweringHostIsRegisteredItsTokenKeptAndItsGroupEndedByTheStop) {
    Desktop d;
    d.use_host("read -r line; printf '%s\\n' \"$line\" > " + d.out.string() + "/request\n" +
               "trap '' TERM; sleep 1000 &\n" +
               say(started_reply(kSession.to_string(), R"("restore_token":"tok-1",)")) + "\nwait");
    auto started = d.start();
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->session_id, kSession);
    EXPECT_EQ(started->backend, payloads::DesktopBackend::WaylandPortal);
    EXPECT_EQ(d.state->starts_in_progress.load(), 0U);
    EXPECT_EQ(d.state->sessions.size(), 1U);

    // The first start had no token; the host ran as the user with the session's environment.
    EXPECT_NE(d.seen("request").find(R"(,"restore_token":null})"), std::string::npos);
    const auto env = d.seen("env");
    const auto uid = std::to_string(*account().uid);
    for (const std::string& want :
         std::vector<std::string>{"USER=" + std::string(kUser), "LOGNAME=" + std::string(kUser),
                                  std::string("WAYLAND_DISPLAY=wayland-1"),
                                  "XDG_RUNTIME_DIR=" + (d.dir / "root/run/user" / uid).string(),
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                                      (d.dir / "root/run/user" / uid / "bus").string(),
                                  "HOME=" + (account().dir / "home" / kUser).string()}) {
        EXPECT_NE(env.find(want + "\n"), std::string::npos) << want << "\n" << env;
    }
    // The token is root's, in a directory of root's of mode 0700, the file 0600, as given.
    struct stat st {};
    ASSERT_EQ(::stat((d.dir / "state/desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700U);
    ASSERT_EQ(::stat((d.dir / "state/desktop" / (uid + ".restore")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(test_support::read_file(d.dir / "state/desktop" / (uid + ".restore")), "tok-1");

    // Another credential does not find the session; the stop ends the host, its SIGTERM-proof
    // child included; a second stop finds nothing.
    const pid_t first = d.group();
    EXPECT_EQ(d.stop(kOther).error().kind(), DesktopErrorKind::NotFound);
    auto stopped = d.stop();
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->session_id, kSession);
    EXPECT_EQ(left_in_group(first), 0);
    EXPECT_EQ(d.stop().error().kind(), DesktopErrorKind::NotFound);
    EXPECT_TRUE(d.state->sessions.empty());

    // The next start hands the stored token to the host.
    ASSERT_TRUE(d.start());
    EXPECT_NE(d.seen("request").find(R"(,"restore_token":"tok-1"})"), std::string::npos);
    ASSERT_TRUE(d.stop());
    EXPECT_EQ(left_in_group(d.group()), 0);
}

TEST_F(HostSessions, ASecondStartUnderTheSameKeyEndsTheFirstHost) {
    Desktop d("");
    d.use_host("read -r line\n" + say(started_reply()) + "\nexec sleep 1000");
    ASSERT_TRUE(d.start());
    const pid_t first = d.group();
    EXPECT_NE(d.seen("env").find("WAYLAND_DISPLAY=wayland-0\n"), std::string::npos);
    ASSERT_TRUE(d.start());
    const pid_t second = d.group();
    ASSERT_NE(first, second);
    EXPECT_EQ(left_in_group(first), 0);
    EXPECT_EQ(d.state->sessions.size(), 1U);
    EXPECT_GT(alive_in_group(second), 0);  // the registered host runs on
    ASSERT_TRUE(d.stop());
    EXPECT_EQ(left_in_group(second), 0);
}

TEST_F(HostSessions, EveryFailureAfterTheSpawnLeavesNothingOfTheGroup) {
    const std::string pad_to_limit =
        std::string(kMaxRestoreTokenBytes - 1 - started_reply().size(), ' ');
    const struct {
        const char* name;
        std::string body;
        std::optional<DesktopErrorKind> want;  // nothing: the start succeeds
    } cases[] = {
        {"an error reply",
         "read -r line\n" + say(R"({"error":"portal denied"})") + "\nexec sleep 1000",
         DesktopErrorKind::HostFailed},
        {"a result beside an error",
         "read -r line\n" + say(R"({"error":"no",)" + started_reply().substr(1)) +
             "\nexec sleep 1000",
         DesktopErrorKind::HostFailed},
        {"another session id",
         "read -r line\n" + say(started_reply("aaaaaaaa-0b0a-4908-8706-050403020100")) +
             "\nexec sleep 1000",
         DesktopErrorKind::HostProtocol},
        {"a backend of unavailable",
         "read -r line\n" +
             say(R"({"started":{"session_id":")" + kSession.to_string() +
                 R"(","answer_sdp":"v=0","backend":"unavailable","codec":"h264"}})") +
             "\nexec sleep 1000",
         DesktopErrorKind::Validation},
        {"neither result nor error", "read -r line\n" + say("{}") + "\nexec sleep 1000",
         DesktopErrorKind::HostProtocol},
        {"a line of 65,537 bytes",
         "read -r line\nhead -c 65536 /dev/zero | tr '\\0' ' '; echo; exec sleep 1000",
         DesktopErrorKind::HostProtocol},
        {"silence past the deadline, SIGTERM ignored",
         "trap '' TERM; sleep 1000 & read -r line; wait", DesktopErrorKind::HostProtocol},
        {"an exit without a line", "read -r line; exit 1", DesktopErrorKind::Json},
        {"a line of exactly 65,536 bytes",
         "read -r line\nprintf '%s' '" + started_reply() + pad_to_limit +
             "'; echo; exec sleep 1000",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop d;
        d.use_host(c.body, 1s);
        auto started = d.start();
        EXPECT_EQ(d.state->starts_in_progress.load(), 0U);
        const pid_t group = d.group();
        ASSERT_GT(group, 0);
        if (!c.want) {
            ASSERT_TRUE(started) << started.error().message();
            ASSERT_TRUE(d.stop());
        } else {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().kind(), *c.want) << started.error().message();
            EXPECT_TRUE(d.state->sessions.empty());
        }
        EXPECT_EQ(left_in_group(group), 0);
        EXPECT_FALSE(fs::exists(d.dir / "state/desktop"));
    }
}

TEST_F(HostSessions, WithoutAWaylandSessionNothingIsRunAsTheUser) {
    const struct {
        const char* name;
        std::optional<std::string> type;  // nothing: list-sessions fails
        const char* reason;
    } cases[] = {
        {"no session", std::nullopt, "no_graphical_session"},
        {"an x11 session", "x11", "desktop_backend_not_implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop d(":0", c.type);
        auto started = d.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind(), DesktopErrorKind::Unsupported);
        EXPECT_EQ(started.error().lower()->message(), c.reason);
        EXPECT_FALSE(fs::exists(d.out / "pgid"));
    }
    Desktop d;
    auto refused = start_session(*d.state, {d.runner, d.resolution}, kOwner, [] {
        auto r = Desktop::request();
        r.width = 319;
        return r;
    }());
    EXPECT_EQ(refused.error().kind(), DesktopErrorKind::Validation);
    EXPECT_TRUE(d.runner.loginctl.calls().empty());
}

}  // namespace
}  // namespace quorvane::desktop_session
