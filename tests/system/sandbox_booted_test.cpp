// The daemon's unit as installed: its own shells run in their bubblewrap sandbox under the
// unit's namespace restrictions and see neither the state directory nor the helper's socket,
// and its /tmp is the machine's, so what it uploads there root sees.

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

TEST(BootedSandbox, ADaemonShellSeesNeitherTheStateNorTheHelperSocket) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const auto opened =
        BootedSystem::post("/v1/terminal/open", "terminal.open", R"({"columns":80,"rows":24})");
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string session(opened.payload.at("session_id").as_string());

    const auto probe = run_in_shell(
        "/v1/terminal", session,
        "echo USER=$(id -un) STATE=$(ls -A /var/lib/quorvane-linux-agent 2>/dev/null | wc -l); "
        "test -e /run/quorvane-linux-agent-root.sock && echo SOCKET-SEEN || echo SOCKET-HIDDEN");
    EXPECT_NE(probe.find("USER=quorvane-agent STATE=0"), std::string::npos) << probe;
    EXPECT_NE(probe.find("SOCKET-HIDDEN"), std::string::npos) << probe;
    // The shell is bubblewrap's child, below the daemon of the unit.
    const auto daemon = BootedSystem::unit_property("quorvane-linux-agent.service", "MainPID");
    EXPECT_NE(BootedSystem::shell("ps -o comm= --ppid " + daemon).out.find("bwrap"),
              std::string::npos);
    // Outside the sandbox the state directory is as it was.
    EXPECT_FALSE(fs::is_empty(BootedSystem::host_path("/var/lib/quorvane-linux-agent")));

    const auto closed = BootedSystem::post("/v1/terminal/close", "terminal.close",
                                           R"({"session_id":")" + session + "\"}");
    EXPECT_EQ(closed.status, 200) << closed.body;
}

// The state directory bound a second time under /mnt, after the daemon started: the mount
// reaches the unit's own namespace, where a process of the daemon's account reads the state
// through it, but a daemon shell opened then finds it covered.
TEST(BootedSandbox, ADaemonShellSeesTheStateThroughNoBindAlias) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const std::string alias = "/mnt/qla-booted-state-alias";
    ASSERT_EQ(BootedSystem::shell("mkdir -p " + alias +
                                  " && mount --bind /var/lib/quorvane-linux-agent " + alias)
                  .status,
              0);
    struct Unmount {
        std::string path;
        ~Unmount() { BootedSystem::shell("umount " + path + "; rmdir " + path); }
    } unmount{alias};
    const auto daemon = BootedSystem::unit_property("quorvane-linux-agent.service", "MainPID");
    const auto outside = BootedSystem::line_of(
        "nsenter -t " + daemon + " -m setpriv --reuid quorvane-agent --regid quorvane-agent " +
        "--clear-groups cat " + alias + "/credentials.json >/dev/null && echo READ");
    ASSERT_EQ(outside, "READ");

    const auto opened =
        BootedSystem::post("/v1/terminal/open", "terminal.open", R"({"columns":80,"rows":24})");
    ASSERT_EQ(opened.status, 200) << opened.body;
    const std::string session(opened.payload.at("session_id").as_string());
    const auto probe =
        run_in_shell("/v1/terminal", session,
                     "echo ALIAS=$(ls -A " + alias + " 2>/dev/null | wc -l); cat " + alias +
                         "/credentials.json >/dev/null 2>&1 && echo 'CREDENTIALS-''READ' || "
                         "echo 'CREDENTIALS-''HIDDEN'");
    EXPECT_NE(probe.find("ALIAS=0"), std::string::npos) << probe;
    EXPECT_NE(probe.find("CREDENTIALS-HIDDEN"), std::string::npos) << probe;
    const auto closed = BootedSystem::post("/v1/terminal/close", "terminal.close",
                                           R"({"session_id":")" + session + "\"}");
    EXPECT_EQ(closed.status, 200) << closed.body;
}

TEST(BootedSandbox, WhatTheDaemonUploadsToTmpRootSeesThere) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const std::string name = "qla-booted-upload";
    const auto started =
        BootedSystem::post("/v1/files/write/start", "files.write.start",
                           R"({"path":"/tmp/)" + name + R"(","expected_size":3,"overwrite":true})");
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id(started.payload.at("upload_id").as_string());
    // "bmV3" is "new".
    ASSERT_EQ(BootedSystem::post("/v1/files/write/chunk", "files.write.chunk",
                                 R"({"upload_id":")" + id + R"(","offset":0,"data":"bmV3"})")
                  .status,
              200);
    const auto finished = BootedSystem::post("/v1/files/write/finish", "files.write.finish",
                                             R"({"upload_id":")" + id + "\"}");
    ASSERT_EQ(finished.status, 200) << finished.body;

    const auto listing =
        BootedSystem::post("/v1/root-files/list", "files.list", R"({"path":"/tmp"})");
    ASSERT_EQ(listing.status, 200) << listing.body;
    EXPECT_NE(listing.body.find(R"("name":")" + name + "\""), std::string::npos) << listing.body;
    EXPECT_TRUE(fs::exists(BootedSystem::host_path("/tmp/" + name)));
}

}  // namespace
}  // namespace quorvane::booted_test
