// The daemon's own file routes against the other ways to its state directory: a credential with
// only files.read must not read a secret through a mount, an overlay, a layer or a snapshot that
// the directory's path does not name, while files elsewhere still read.

#include "core/base/base64.hpp"
#include "core/base/proc_stat.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "area_agent.hpp"
#include "state_ways.hpp"
#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

AreaAgent::Answer list(AreaAgent& agent, const fs::path& path) {
    return agent.post("/v1/files/list", "files.list",
                      fmt::format(R"({{"path":"{}"}})", path.string()));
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
    // Such an overlay is refused where it shows the state directory, not whole: its top, which
    // shows the directory's parent, lists.
    EXPECT_EQ(list(agent, work / "merged-hidden" / "state").status, 400);
    const auto listing = list(agent, work / "merged-hidden");
    EXPECT_EQ(listing.status, 200) << listing.body;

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

// The outermost process of the daemon's open shell: its direct child running bubblewrap, which
// stays in the private copy of the daemon's tree that unshare made for it.
std::string outer_shell_process(const std::string& daemon) {
    std::string found;
    (void)test_support::eventually(
        [&] {
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const auto name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const auto stat = base::read_proc_stat(name);
                if (stat && std::to_string(stat->parent) == daemon &&
                    test_support::read_file(entry.path() / "comm") == "bwrap\n") {
                    found = name;
                    return true;
                }
            }
            return false;
        },
        15s);
    return found;
}

// A descriptor the daemon holds on a regular file (its log, the mount table it watches).
std::string regular_descriptor(const std::string& daemon) {
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / daemon / "fd")) {
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            return entry.path().filename().string();
        }
    }
    return {};
}

// /proc/<pid>/root of a shell's outer process leads into a copy of the daemon's tree made before
// its mounts were judged; /proc/<pid>/cwd and fd/<n>, and /proc/self/root, lead wherever the
// process's view does. No daemon-form path passes through such a link, whatever lies behind it.
TEST(FilesWaysEndToEnd, NoPathThroughAMagicLinkOfProcReadsOrLists) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"files.read", "terminal.pty"},
         .extra_config = {},
         .in_namespace = [](const fs::path& work) {
             if (!make_overlay_ways(work)) return false;
             std::error_code failed;
             fs::create_directory_symlink("plain", work / "plain-relative", failed);
             if (!failed) {
                 fs::create_directory_symlink(work / "plain", work / "plain-absolute", failed);
             }
             if (!failed) {
                 fs::create_directory_symlink(fs::path("/proc/self/root") / work.relative_path(),
                                              work / "through-proc", failed);
             }
             return !failed;
         }});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    const std::string daemon = process_of(agent.agent_uid());
    ASSERT_FALSE(daemon.empty());
    const auto opened =
        agent.post("/v1/terminal/open", "terminal.open", R"({"columns":80,"rows":24})");
    ASSERT_EQ(opened.status, 200) << opened.body << agent.logs();
    const std::string outer = outer_shell_process(daemon);
    ASSERT_FALSE(outer.empty()) << agent.logs();
    const std::string descriptor = regular_descriptor(daemon);
    ASSERT_FALSE(descriptor.empty());
    const auto outer_root = fs::path("/proc") / outer / "root";
    const auto in_copy = outer_root / work.relative_path();

    expect_refused(agent,
                   {
                       {"outer-root-file-alone", in_copy / "single"},
                       {"outer-root-overlay-on-parent",
                        in_copy / "merged-parent" / "state" / "credentials.json"},
                       {"outer-root-own-path", in_copy / "state" / "credentials.json"},
                       {"outer-root-ordinary", in_copy / "plain" / "ordinary"},
                       {"self-root-ordinary",
                        fs::path("/proc/self/root") / work.relative_path() / "plain" / "ordinary"},
                       {"daemon-root", fs::path("/proc") / daemon / "root" / work.relative_path() /
                                           "plain" / "ordinary"},
                       {"daemon-descriptor", fs::path("/proc") / daemon / "fd" / descriptor},
                       {"link-through-proc", work / "through-proc" / "plain" / "ordinary"},
                   });
    for (const auto& [name, path] : std::vector<std::pair<std::string, fs::path>>{
             {"outer-root-overlay-on-parent", in_copy / "merged-parent" / "state"},
             {"outer-root", outer_root},
             {"outer-cwd", fs::path("/proc") / outer / "cwd"},
             {"daemon-cwd", fs::path("/proc") / daemon / "cwd"},
             {"self-cwd", "/proc/self/cwd/"},
             {"thread-self-root", "/proc/thread-self/root"},
         }) {
        SCOPED_TRACE(name);
        const auto listing = list(agent, path);
        EXPECT_EQ(listing.status, 400) << listing.body;
        EXPECT_NE(listing.body.find("path is protected"), std::string::npos) << listing.body;
    }

    // Links that are no magic links still lead: relative and absolute ones to an ordinary
    // directory, and /proc/self to the daemon's own entry.
    for (const auto& link : {"plain-relative", "plain-absolute"}) {
        SCOPED_TRACE(link);
        const auto through = read_file(agent, work / link / "ordinary");
        EXPECT_EQ(through.status, 200) << through.body;
        EXPECT_NE(through.body.find(R"("data":"b3JkaW5hcnk=")"), std::string::npos) << through.body;
    }
    const auto own_entry = list(agent, "/proc/self");
    EXPECT_EQ(own_entry.status, 200) << own_entry.body;
    EXPECT_NE(own_entry.body.find(R"("name":"status")"), std::string::npos) << own_entry.body;
    const auto own_status = read_file(agent, "/proc/self/status");
    EXPECT_EQ(own_status.status, 200) << own_status.body;

    const auto session = boost::json::parse(opened.body).at("payload").at("session_id");
    const auto closed =
        agent.post("/v1/terminal/close", "terminal.close",
                   fmt::format(R"({{"session_id":"{}"}})", std::string_view(session.as_string())));
    EXPECT_EQ(closed.status, 200) << closed.body;
}

// An overlay is judged by what it shows: each of these shows the state directory, though the
// name of its lower layer leads to an empty directory now (the attacker's move: the overlay
// stays mounted while the name is retargeted) or stands nowhere.
TEST(FilesWaysEndToEnd, AnOverlayShowingTheStateDirectoryIsRefusedWhateverItsLayersNamesSay) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"files.read"}, .extra_config = {}, .in_namespace = make_retargeted_ways});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    const auto through = [&](const char* overlay) {
        return work / overlay / "state" / "credentials.json";
    };
    expect_refused(agent, {
                              {"image-lower-gone", through("merged-image")},
                              {"bind-unmounted", through("merged-unbound")},
                              {"bind-moved", through("merged-moved")},
                              {"link-retargeted", through("merged-linked")},
                              {"the-moved-bind", through("moved-lower")},
                          });
}

// An image-based system's /usr: a read-only overlay whose lower layer no name leads to. It shows
// no place of the state directory, so the daemon's file routes read it.
TEST(FilesWaysEndToEnd, AnImageBasedUsrIsServed) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    const std::string id = test_support::read_file("/usr/bin/id");
    ASSERT_FALSE(id.empty());
    const auto first_chunk = base::encode_base64(std::string_view(id).substr(0, 32768));
    for (const auto shape :
         {ImageShape::LowerGone, ImageShape::LowerIn0000, ImageShape::LowerdirPlus}) {
        SCOPED_TRACE(static_cast<int>(shape));
        AreaAgent agent({.capabilities = {"files.read"},
                         .extra_config = {},
                         .in_namespace = [shape](const fs::path& work) {
                             return make_image_usr(work, shape);
                         }});
        ASSERT_TRUE(agent.started());
        const auto answer = read_file(agent, "/usr/bin/id");
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        EXPECT_NE(answer.body.find(fmt::format(R"("data":"{}")", first_chunk)), std::string::npos);
        expect_refused(agent, {{"own-path", agent.state_dir() / "credentials.json"}});
    }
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

// A snapshot is judged by what it holds at the state directory's place, whatever became of its
// chain of sources, and at the open, so that one made after the plan was drawn is judged too.
TEST(FilesWaysEndToEnd, ASnapshotOfTheStateDirectorysSubvolumeIsRefused) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (auto why = btrfs_unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {"files.read"},
                     .extra_config = {},
                     .in_namespace = put_state_on_btrfs_with_broken_chains});
    ASSERT_TRUE(agent.started());
    const auto btrfs = agent.work() / "btrfs";
    const auto copy = [&](const char* subvolume) {
        return btrfs / subvolume / "state" / "credentials.json";
    };
    expect_refused(agent, {
                              {"own-path", agent.state_dir() / "credentials.json"},
                              {"the-subvolume", copy("vol")},
                              {"the-snapshot", copy("snap")},
                              {"source-deleted", copy("orphan")},
                              {"source-behind-0700", copy("behind-hidden")},
                          });
    // Beside the snapshot's copy of the state directory, its other files read.
    const auto listing = list(agent, btrfs / "snap");
    EXPECT_EQ(listing.status, 200) << listing.body;
    EXPECT_EQ(list(agent, btrfs / "orphan" / "state").status, 400);

    // No mount changes: the plan drawn above stays, and the new snapshots are judged at the open.
    const std::string agent_pid = process_of(agent.agent_uid());
    ASSERT_FALSE(agent_pid.empty());
    ASSERT_TRUE(snapshot_later(agent.work(), std::stoi(agent_pid)));
    expect_refused(agent, {
                              {"made-later", copy("late-source")},
                              {"of-one-made-later", copy("late")},
                          });
    EXPECT_EQ(list(agent, btrfs / "late" / "state").status, 400);
}

}  // namespace
}  // namespace quorvane::daemon_test
