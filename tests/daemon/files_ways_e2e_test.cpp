// The daemon's own file routes against the other ways to its state directory: a credential with
// only files.read must not read a secret through a mount, an overlay, a layer or a snapshot that
// the directory's path does not name, while files elsewhere still read.

#include "core/base/proc_stat.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "area_agent.hpp"
#include "state_ways.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;

// Whether `pid` runs below this test (parallel tests' agents share their uid, each in a
// namespace of its own).
bool below_this_test(pid_t pid) {
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        const auto stat = base::read_proc_stat(std::to_string(pid));
        if (!stat) return false;
        pid = stat->parent;
        if (pid == ::getpid()) return true;
    }
    return false;
}

// The agent's daemon process (not a program it runs for a moment), in the agent's namespace.
std::string process_of(uid_t uid) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat owner {};
        if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != uid) continue;
        if (test_support::read_file(entry.path() / "comm") == "quorvane-linux-\n" &&
            below_this_test(std::stoi(name))) {
            return name;
        }
    }
    return {};
}

AreaAgent::Answer read_file(AreaAgent& agent, const fs::path& path) {
    return agent.post("/v1/files/read", "files.read",
                      fmt::format(R"({{"path":"{}","offset":0}})", path.string()));
}

// Each path is refused as protected, and nothing of the secret comes back; the ordinary file on
// its own mount still reads.
void expect_refused(AreaAgent& agent, const std::vector<std::pair<std::string, fs::path>>& ways) {
    for (const auto& [name, path] : ways) {
        SCOPED_TRACE(name);
        const auto answer = read_file(agent, path);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_NE(answer.body.find("path is protected"), std::string::npos) << answer.body;
    }
    const auto ordinary = read_file(agent, agent.work() / "plain" / "ordinary");
    ASSERT_EQ(ordinary.status, 200) << ordinary.body << agent.logs();
    // "ordinary" in base64.
    EXPECT_NE(ordinary.body.find(R"("data":"b3JkaW5hcnk=")"), std::string::npos) << ordinary.body;
}

TEST(FilesWaysEndToEnd, NoMountOrOverlayLeadsAFileReadToTheSecrets) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"files.read"}, .extra_config = {}, .in_namespace = make_overlay_ways});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    expect_refused(agent,
                   {
                       {"own-path", agent.state_dir() / "credentials.json"},
                       {"file-alone", work / "single"},
                       {"overlay-on-parent", work / "merged-parent" / "state" / "credentials.json"},
                       {"lower-behind-0700", work / "merged-hidden" / "state" / "credentials.json"},
                       {"lower-mounted-over", work / "merged-over" / "state" / "credentials.json"},
                       {"lower-gone", work / "merged-gone" / "state" / "credentials.json"},
                   });
    // A listing of such an overlay is refused whole too.
    const auto listing =
        agent.post("/v1/files/list", "files.list",
                   fmt::format(R"({{"path":"{}"}})", (work / "merged-hidden").string()));
    EXPECT_EQ(listing.status, 400) << listing.body;

    // A bind made after the daemon's plan was drawn, in its own namespace: the next request
    // meets it.
    const auto late = work / "late";
    test_support::write_file(late, "");
    const std::string agent_pid = process_of(agent.agent_uid());
    ASSERT_FALSE(agent_pid.empty());
    ASSERT_EQ(std::system(fmt::format("/usr/bin/nsenter -t {} -m /usr/bin/mount --bind '{}' '{}'",
                                      agent_pid, (agent.state_dir() / "credentials.json").string(),
                                      late.string())
                              .c_str()),
              0);
    expect_refused(agent, {{"bound-later", late}});
}

TEST(FilesWaysEndToEnd, TheLayersOfTheStateDirectorysOwnOverlayAreRefused) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"files.read"}, .extra_config = {}, .in_namespace = put_state_on_overlay});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    expect_refused(agent, {
                              {"own-path", agent.state_dir() / "credentials.json"},
                              {"upper-layer", work / "layer-upper" / "credentials.json"},
                              {"lower-layer", work / "layer-lower" / "credentials.json"},
                          });
}

TEST(FilesWaysEndToEnd, ASnapshotOfTheStateDirectorysSubvolumeIsRefused) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (auto why = btrfs_unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"files.read"}, .extra_config = {}, .in_namespace = put_state_on_btrfs});
    ASSERT_TRUE(agent.started());
    const auto btrfs = agent.work() / "btrfs";
    expect_refused(agent, {
                              {"own-path", agent.state_dir() / "credentials.json"},
                              {"the-subvolume", btrfs / "vol" / "state" / "credentials.json"},
                              {"the-snapshot", btrfs / "snap" / "state" / "credentials.json"},
                          });
    // Beside the snapshot's copy of the state directory, its other files read.
    const auto listing = agent.post("/v1/files/list", "files.list",
                                    fmt::format(R"({{"path":"{}"}})", (btrfs / "snap").string()));
    EXPECT_EQ(listing.status, 200) << listing.body;
}

}  // namespace
}  // namespace quorvane::daemon_test
