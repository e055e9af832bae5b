#include "core/terminal/state_cover.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::terminal {
namespace {

// The system side, with a table of the test's own: what cannot be read or placed refuses.
TEST(StateDirectoryCovers, RefusesATableItCannotUse) {
    test_support::TempDir dir;
    const auto state = dir / "state";
    std::filesystem::create_directory(state);
    const std::string own_table = test_support::read_file("/proc/self/mountinfo");
    const auto lines = std::ranges::count(own_table, '\n');
    struct statx root {};
    ASSERT_EQ(::statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &root), 0);
    ASSERT_NE(root.stx_mask & STATX_MNT_ID, 0U);
    const auto real_dir = std::filesystem::canonical(dir.path()).string();
    struct statx here {};
    ASSERT_EQ(::statx(AT_FDCWD, real_dir.c_str(), 0, STATX_MNT_ID, &here), 0);
    const struct {
        const char* name;
        std::optional<std::string> table;  // none: no file
        std::string why;
    } cases[] = {
        {"no table", std::nullopt,
         "failed to read the mount table: No such file or directory (os error 2)"},
        {"a line that does not decode", own_table + "24 22 0:21 / /x\\9 rw - proc proc rw\n",
         fmt::format("line {} of the mount table does not decode", lines + 1)},
        {"a table that holds nothing", "",
         fmt::format("the state directory cannot be placed: the mount of {} is not in the mount "
                     "table",
                     std::filesystem::canonical(state).string())},
        // A procfs at the root itself (or anything else there) cannot be covered.
        {"a way at the root",
         fmt::format("{}{} 1 0:999 / / rw - proc proc rw\n", own_table, root.stx_mnt_id),
         "the state directory is also reachable at /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = dir / "mountinfo";
        std::filesystem::remove(table);
        if (c.table) test_support::write_file(table, *c.table);
        const auto covers = state_directory_covers(state, table);
        ASSERT_FALSE(covers);
        EXPECT_EQ(covers.error(), c.why);
    }
    // An overlay whose layers cannot be named is covered where it shows the state directory,
    // as looked at through its mount (here at the directory's own name below it), not whole,
    // and passed over where nothing reaches it.
    test_support::write_file(
        dir / "mountinfo",
        fmt::format("{}{} 1 0:999 / {} ro - overlay overlay ro,upperdir=/u\n"
                    "999999 1 0:998 / /nowhere/at/all ro - overlay overlay ro,upperdir=/u\n",
                    own_table, here.stx_mnt_id, real_dir));
    const auto covered = state_directory_covers(state, dir / "mountinfo");
    ASSERT_TRUE(covered) << covered.error();
    EXPECT_NE(std::ranges::find(*covered, Cover{real_dir + "/state", true}), covered->end());
    EXPECT_EQ(std::ranges::find(*covered, Cover{real_dir, true}), covered->end());
    EXPECT_EQ(std::ranges::count_if(*covered,
                                    [](const Cover& c) { return c.path.starts_with("/nowhere"); }),
              0);

    const auto gone = state_directory_covers(dir / "gone", "/proc/self/mountinfo");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(),
              "failed to resolve the state directory: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvane::terminal
