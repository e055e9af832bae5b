// The units as installed: the agent's journal lines are plain text, and the daemon runs with its
// soft descriptor limit raised while the shells, the tools and the desktop host started for the
// API get the usual one.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

using namespace std::chrono_literals;

// The soft "Max open files" limit of a process of the container.
std::string soft_descriptor_limit(const std::string& pid) {
    return BootedSystem::line_of("awk '/^Max open files/ { print $4 }' /proc/" + pid + "/limits");
}

// Its hard one.
std::string hard_descriptor_limit(const std::string& pid) {
    return BootedSystem::line_of("awk '/^Max open files/ { print $5 }' /proc/" + pid + "/limits");
}

TEST(BootedUnits, TheAgentsJournalLinesHoldNoBlobData) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    // journalctl's JSON gives a message that is not text (escape codes) as an array of bytes.
    const std::string lines =
        "journalctl -b -o json --output-fields=MESSAGE SYSLOG_IDENTIFIER=quorvane-linux-agent";
    EXPECT_NE(BootedSystem::line_of(lines + " | wc -l"), "0");
    const auto blobs = BootedSystem::shell(lines + " | grep '\"MESSAGE\":\\[' || true");
    EXPECT_EQ(blobs.out, "");
}

TEST(BootedUnits, TheDaemonRaisesItsDescriptorLimitAndItsShellsGetTheUsualOne) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const auto daemon = BootedSystem::unit_property("quorvane-linux-agent.service", "MainPID");
    // Up to the hard limit, which is the unit's 65536 or less where the container caps it.
    EXPECT_NE(soft_descriptor_limit(daemon), "1024");
    EXPECT_EQ(soft_descriptor_limit(daemon), hard_descriptor_limit(daemon));
    const struct {
        const char* prefix;
        const char* name;
    } shells[] = {{"/v1/terminal", "a daemon shell"}, {"/v1/root-terminal", "a root shell"}};
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.name);
        const auto opened = BootedSystem::post(std::string(shell.prefix) + "/open", "terminal.open",
                                               R"({"columns":80,"rows":24})");
        ASSERT_EQ(opened.status, 200) << opened.body;
        const std::string session(opened.payload.at("session_id").as_string());
        const auto seen = run_in_shell(shell.prefix, session,
                                       "echo LIMIT=$(ulimit -Sn) COLOUR=${NO_COLOR-unset}");
        EXPECT_NE(seen.find("LIMIT=1024 COLOUR=unset"), std::string::npos) << seen;
        const auto closed =
            BootedSystem::post(std::string(shell.prefix) + "/close", "terminal.close",
                               R"({"session_id":")" + session + "\"}");
        EXPECT_EQ(closed.status, 200) << closed.body;
    }
    // The helper, started by the root shell's request, raised its own limit too.
    const auto helper = BootedSystem::unit_property("quorvane-linux-agent-root.service", "MainPID");
    if (helper != "0") {
        EXPECT_EQ(soft_descriptor_limit(helper), hard_descriptor_limit(helper));
    }
}

// The user whose Wayland login session the desktop start finds, and the runuser hold of the
// host started for it: a session hook of runuser's PAM service that waits, for this user only,
// until the case makes the release file (at most 20 s).
constexpr char kDesktopUser[] = "qla-limits-desk";
constexpr char kDesktopLogin[] = "qla-booted-limits-session.service";
constexpr char kHoldRelease[] = "/run/qla-booted-limits-release";
constexpr char kHoldHook[] = "/usr/local/sbin/qla-booted-limits-hold";

bool hold_desktop_host() {
    const std::string user = kDesktopUser;
    if (BootedSystem::shell("id -u " + user + " >/dev/null 2>&1 || useradd --create-home " +
                            "--shell /bin/bash " + user)
            .status != 0) {
        return false;
    }
    // The login session first: runuser-l includes runuser's stack, and the hook skips it anyway.
    if (BootedSystem::run(
            {"systemd-run", "--quiet", "--collect", std::string("--unit=") + kDesktopLogin,
             "--setenv=XDG_SESSION_TYPE=wayland", "runuser", "-l", user, "-c", "sleep 300"})
            .status != 0) {
        return false;
    }
    const bool logged_in = test_support::eventually(
        [&] {
            const auto session = BootedSystem::line_of(
                "loginctl list-sessions --no-legend | awk '$3 == \"" + user + "\" { print $1 }'");
            if (session.empty()) return false;
            const auto state =
                BootedSystem::line_of("loginctl show-session --value --property=State " + session);
            return state == "active" || state == "online";
        },
        10s);
    if (!logged_in) return false;
    return BootedSystem::shell(fmt::format(R"(rm -f {release} &&
cat > {hook} <<'EOF'
#!/bin/sh
[ "$PAM_TYPE" = open_session ] && [ "$PAM_SERVICE" = runuser ] && [ "$PAM_USER" = {user} ] ||
  exit 0
for i in $(seq 100); do [ -e {release} ] && exit 0; sleep 0.2; done
EOF
chmod 0755 {hook} && cp -p /etc/pam.d/runuser /etc/pam.d/runuser.qla-saved &&
{{ cat /etc/pam.d/runuser.qla-saved && echo 'session optional pam_exec.so quiet {hook}'; }} \
  > /etc/pam.d/runuser.qla-new && mv -f /etc/pam.d/runuser.qla-new /etc/pam.d/runuser)",
                                           fmt::arg("release", kHoldRelease),
                                           fmt::arg("hook", kHoldHook), fmt::arg("user", user)))
               .status == 0;
}

// Undoes hold_desktop_host, whatever it reached.
constexpr char kDesktopTidy[] = R"(touch {release}
[ ! -e /etc/pam.d/runuser.qla-saved ] || mv -f /etc/pam.d/runuser.qla-saved /etc/pam.d/runuser
systemctl stop {login}
rm -f {hook} {release})";

// Opens the FIFO in lastlog's place for writing and closes it: the end of its file for a lastlog
// waiting to read it.
constexpr char kLastlogRelease[] =
    "[ ! -p /var/log/lastlog ] || timeout 5 sh -c ': > /var/log/lastlog'";

// A program the helper starts while it serves a request, held running until the case lets it
// end, and found among the helper's children by its command line (a pgrep -f pattern).
struct HeldProgram {
    const char* name;
    std::function<bool()> hold;
    const char* path;
    const char* kind;
    std::string payload;
    std::string command_line;
    std::string release;  // lets it end
    std::string tidy;     // removes what the case made, whatever the case reached
};

TEST(BootedUnits, TheHelpersToolsAndDesktopHostStartWithTheUsualDescriptorLimit) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const HeldProgram programs[] = {
        // lastlog, run for the accounts listing, opens a FIFO put in place of its file and
        // waits there for a writer. (systemd's tools cannot show the limit they were given: they
        // raise their own to the hard one.)
        {.name = "a tool of the helper",
         .hold =
             [] {
                 return BootedSystem::shell(
                            "mv /var/log/lastlog /var/log/lastlog.qla-saved && "
                            "mkfifo -m 0644 /var/log/lastlog")
                            .status == 0;
             },
         .path = "/v1/accounts/list",
         .kind = "accounts.list",
         .payload = "{}",
         .command_line = "^/usr/bin/lastlog$",
         .release = kLastlogRelease,
         .tidy = std::string(kLastlogRelease) +
                 "; [ ! -e /var/log/lastlog.qla-saved ] || "
                 "mv -f /var/log/lastlog.qla-saved /var/log/lastlog"},
        // The host is runuser starting the agent's desktop-session as the user; runuser is held
        // in its session opening.
        {.name = "the desktop host",
         .hold = hold_desktop_host,
         .path = "/v1/desktop/start",
         .kind = "desktop.start",
         .payload = std::string(R"({"session_id":"8e1f1a4e-4a55-4c1e-9d7e-3c2b1a0f9e8d",)") +
                    R"("execution_user":")" + kDesktopUser + R"(","offer_sdp":"v=0\r\n",)" +
                    R"("width":1280,"height":720,"frames_per_second":30,"bitrate":2000000})",
         .command_line = std::string("runuser --user ") + kDesktopUser +
                         " -- .*quorvane-linux-agent desktop-session$",
         .release = std::string("touch ") + kHoldRelease,
         .tidy = fmt::format(kDesktopTidy, fmt::arg("release", kHoldRelease),
                             fmt::arg("login", kDesktopLogin), fmt::arg("hook", kHoldHook))}};
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        struct Tidy {
            const std::string& script;
            ~Tidy() { BootedSystem::shell(script + " >/dev/null 2>&1"); }
        } tidy{program.tidy};
        ASSERT_TRUE(program.hold());
        auto answered = std::async(std::launch::async, [&] {
            return BootedSystem::post(program.path, program.kind, program.payload);
        });
        // Socket-activated: the helper's pid is known once the request has started it.
        std::string helper;
        std::string pid;
        const bool seen = test_support::eventually(
            [&] {
                helper =
                    BootedSystem::unit_property("quorvane-linux-agent-root.service", "MainPID");
                if (helper.empty() || helper == "0") return false;
                pid = BootedSystem::line_of("pgrep -P " + helper + " -f '" + program.command_line +
                                            "'");
                return !pid.empty();
            },
            20s);
        std::string soft;
        std::string hard;
        std::string helper_hard;
        if (seen) {
            soft = soft_descriptor_limit(pid);
            hard = hard_descriptor_limit(pid);
            helper_hard = hard_descriptor_limit(helper);
        }
        BootedSystem::shell(program.release);
        ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
        const auto answer = answered.get();
        ASSERT_TRUE(seen) << answer.status << " " << answer.body;
        EXPECT_EQ(soft, "1024");
        EXPECT_EQ(hard, helper_hard);
    }
}

}  // namespace
}  // namespace quorvane::booted_test
