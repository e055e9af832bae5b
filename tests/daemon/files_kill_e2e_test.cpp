// An upload killed with SIGKILL at each write, fsync, rename and link in its target's directory,
// in the agent (its own account's file) and in the root helper (root's file): the target is the
// old or the new file, whole; the agent serves again (restarted as its service would be, the
// helper by socket activation); the next upload of the same target succeeds. Temporary files
// left by a killed upload stay, and block nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "area_agent.hpp"
#include "kill_points.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(FilesKillEndToEnd, AKilledUploadLeavesTheOldOrTheNewFile) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    // Outside the agent's work directory, which exists only once the agent runs.
    TempDir outside;
    fs::permissions(outside.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path mine = outside / "agent-files";
    const fs::path roots = outside / "root-files";
    KillPoint agent_point(mine.string() + "/", outside / "agent-kill");
    KillPoint helper_point(roots.string() + "/", outside / "helper-kill");
    AreaAgentOptions options;
    options.agent_env = agent_point.env();
    options.helper_env = helper_point.env();
    options.restart_agent = true;
    AreaAgent agent(options);
    ASSERT_TRUE(agent.started());
    fs::create_directories(mine);
    fs::create_directories(roots);
    ASSERT_EQ(::chown(mine.c_str(), agent.agent_uid(), agent.agent_gid()), 0);

    const struct {
        const char* name;
        const char* family;
        fs::path target;
        KillPoint* point;
    } cases[] = {
        {"the agent's own file", "/v1/files", mine / "notes", &agent_point},
        {"root's file through the helper", "/v1/root-files", roots / "config", &helper_point},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target_is = [&](const std::string& old_text, const std::string& new_text) {
            const std::string text = read_file(c.target);
            EXPECT_TRUE(text == old_text || text == new_text) << text;
        };
        const auto kills = kill_at_each_write([&](int n) {
            write_file(c.target, "old");
            if (c.point == &agent_point) {
                EXPECT_EQ(::chown(c.target.c_str(), agent.agent_uid(), agent.agent_gid()), 0);
            }
            EXPECT_TRUE(agent.serving());
            c.point->arm(n);
            agent.upload(c.family, c.target, "bmV3", 3);  // "new"
            if (!c.point->fired()) return false;
            target_is("old", "new");
            EXPECT_TRUE(agent.serving()) << agent.logs();
            const auto again = agent.upload(c.family, c.target, "bmV3ZXI=", 5);  // "newer"
            EXPECT_TRUE(again && again->status == 200)
                << (again ? again->body : "no answer\n" + agent.logs());
            target_is("newer", "newer");
            return true;
        });
        // At least the chunk's write and the final rename.
        EXPECT_GE(kills, 2);
        EXPECT_EQ(read_file(c.target), "new");
    }
}

}  // namespace
}  // namespace quorvane::daemon_test
