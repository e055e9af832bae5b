// The units as installed: the agent's journal lines are plain text, and the daemon runs with its
// soft descriptor limit raised while the shells started for the API get the usual one.

#include <gtest/gtest.h>

#include <string>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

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

}  // namespace
}  // namespace quorvane::booted_test
