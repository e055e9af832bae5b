#include "core/files/resolve.hpp"

#include "core/files/operations.hpp"
#include "core/files/uploads.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "tree.hpp"

namespace quorvane::files {
namespace {

using test_support::Tree;

// What an open gave, comparable between the walk and openat(2) itself: the identity and type of
// what was opened, or the error.
std::string opened_as(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return fmt::format("fstat failed: {}", std::strerror(errno));
    return fmt::format("{:o} {}:{}", status.st_mode & S_IFMT, status.st_dev, status.st_ino);
}

std::string outcome_of_walk(int at, const std::string& path, int flags, LinkWalk walk) {
    auto fd = open_without_magic_links(at, path.c_str(), flags, walk);
    if (!fd) {
        if (fd.error().kind() != FileErrorKind::Io)
            return std::string(describe(fd.error().kind()).name);
        return fmt::format("error {}", std::strerror(fd.error().os_error()->value()));
    }
    return opened_as(fd->get());
}

std::string outcome_of_openat(int at, const std::string& path, int flags) {
    const base::Fd fd(::openat(at, path.c_str(), O_PATH | O_CLOEXEC | flags));
    if (!fd) return fmt::format("error {}", std::strerror(errno));
    return opened_as(fd.get());
}

// A chain of `count` links in `tree`, `<prefix>0` → `<prefix>1` → … → `target`.
void chain(const Tree& tree, const std::string& prefix, int count, const std::string& target) {
    for (int i = 0; i < count; ++i) {
        tree.link(prefix + std::to_string(i),
                  i + 1 == count ? target : prefix + std::to_string(i + 1));
    }
}

// The outcome of an operation, its value dropped.
template <class T>
Result<void> outcome(const Result<T>& result) {
    if (!result) return result.error();
    return {};
}

class MagicLinkWalk : public ::testing::TestWithParam<LinkWalk> {};
std::string walk_name(const ::testing::TestParamInfo<LinkWalk>& walk) {
    return walk.param == LinkWalk::Kernel ? "Kernel" : "Components";
}
INSTANTIATE_TEST_SUITE_P(KernelAndComponents, MagicLinkWalk,
                         ::testing::Values(LinkWalk::Kernel, LinkWalk::Components), walk_name);

// Every path opens as openat(2) opens it (the same file, the same error: a loop of links is the
// system's ELOOP), but one that passes through a magic link of procfs is protected, though
// openat(2) follows it. Links of procfs that are no magic ones (/proc/self, /proc/mounts) lead.
TEST_P(MagicLinkWalk, OpensAsOpenatButNeverThroughAMagicLink) {
    Tree tree;
    tree.directory("dir");
    tree.file("dir/file", "contents");
    tree.link("rel", "dir");
    tree.link("abs", tree.at("dir"));
    tree.link("chain", "rel");
    tree.link("dir/up", "../dir/file");
    tree.link("dangling", "nothing");
    tree.link("loop-a", "loop-b");
    tree.link("loop-b", "loop-a");
    tree.link("self-loop", "self-loop/x");
    chain(tree, "forty-", 40, "dir");      // as many as the kernel follows
    chain(tree, "forty-one-", 41, "dir");  // one more
    const std::string root_copy = "/proc/self/root" + tree.root().string();
    tree.link("through-proc", root_copy + "/dir");
    tree.link("to-proc-self", "/proc/self");
    // Named as procfs's entries are, but on the tree's own file system: ordinary links.
    tree.directory("proc/1");
    tree.link("proc/1/root", "../../dir");
    tree.link("proc/self", "1");
    const base::Fd at(::open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    const base::Fd file(::open(tree.at("dir/file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    const auto own = [](const std::string& tail) {
        return fmt::format("/proc/{}/{}", ::getpid(), tail);
    };
    const auto thread = [](const std::string& tail) {
        return fmt::format("/proc/self/task/{}/{}", ::gettid(), tail);
    };

    struct Case {
        Case(std::string path_, int flags_ = 0, bool relative_ = false, std::string want_ = {})
            : path(std::move(path_)), flags(flags_), relative(relative_), want(std::move(want_)) {}
        std::string path;
        int flags;
        bool relative;     // from the tree's descriptor
        std::string want;  // empty: as openat(2)
    };
    const Case cases[] = {
        {tree.at("dir/file")},
        {tree.at("dir/")},
        {"/"},
        {"//"},
        {tree.at("dir/file/")},
        {tree.at("dir/file"), O_DIRECTORY},
        {tree.at("rel/file")},
        {tree.at("abs/file")},
        {tree.at("chain/file")},
        {tree.at("chain/../dir/file")},
        {tree.at("dir/up")},
        {tree.at("rel"), O_NOFOLLOW},
        {tree.at("rel/"), O_NOFOLLOW},
        {tree.at("rel/."), O_NOFOLLOW},
        {tree.at("dangling")},
        {tree.at("dangling"), O_NOFOLLOW},
        {tree.at("nothing/x")},
        {tree.at("loop-a"), 0, false, "error Too many levels of symbolic links"},
        {tree.at("loop-a/file"), 0, false, "error Too many levels of symbolic links"},
        {tree.at("loop-a"), O_NOFOLLOW},
        {tree.at("self-loop"), 0, false, "error Too many levels of symbolic links"},
        {tree.at("forty-0/file")},
        {tree.at("forty-one-0/file"), 0, false, "error Too many levels of symbolic links"},
        {"dir/file", 0, true},
        {"rel/file", 0, true},
        {".", 0, true},
        {"", 0, true},
        {"/proc/self/status"},
        {"/proc/thread-self/status"},
        {"/proc/mounts"},
        {"/proc/self", O_NOFOLLOW},
        {tree.at("to-proc-self/status")},
        {tree.at("proc/self/root/file")},
        // Not followed, a magic link is only an entry of procfs.
        {"/proc/self/cwd", O_NOFOLLOW},
        {root_copy + "/dir/file", 0, false, "Protected"},
        {root_copy + "/dir", O_DIRECTORY, false, "Protected"},
        {"/proc/self/root", 0, false, "Protected"},
        {"/proc/self/cwd", 0, false, "Protected"},
        {"/proc/self/cwd/", O_NOFOLLOW, false, "Protected"},
        {"/proc/thread-self/root" + tree.at("dir"), 0, false, "Protected"},
        {own("root") + tree.at("dir/file"), 0, false, "Protected"},
        {own("cwd"), 0, false, "Protected"},
        {thread("root") + tree.at("dir"), 0, false, "Protected"},
        {fmt::format("/proc/self/fd/{}", file.get()), 0, false, "Protected"},
        {"/proc/self/exe", 0, false, "Protected"},
        {"/proc/self/ns/mnt", 0, false, "Protected"},
        {tree.at("through-proc/file"), 0, false, "Protected"},
        {"through-proc/file", 0, true, "Protected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} flags {:o}", c.path, c.flags));
        const int from = c.relative ? at.get() : AT_FDCWD;
        const auto system = outcome_of_openat(from, c.path, c.flags);
        const auto walked = outcome_of_walk(from, c.path, c.flags, GetParam());
        if (c.want.empty()) {
            EXPECT_EQ(walked, system);
        } else {
            EXPECT_EQ(walked, c.want);
            // Each magic link is one the system itself follows.
            if (c.want == "Protected") {
                EXPECT_FALSE(system.starts_with("error")) << system;
            } else {
                EXPECT_EQ(system, c.want);
            }
        }
    }
}

// Every operation of the daemon's form refuses a path through a magic link, and changes
// nothing; the same paths without a guard (the root helper's and the worker's form) lead as the
// system leads them. Ordinary links and procfs's own files still serve a guarded operation.
TEST_P(MagicLinkWalk, EveryGuardedOperationRefusesAPathThroughAMagicLink) {
    Tree tree;
    tree.directory("state");
    tree.directory("work/sub");
    tree.file("work/file", "contents");
    tree.file("work/other", "x");
    tree.file("work/sub/inner", "y");
    tree.link("work/plain-link", "sub");
    auto protection = test_support::must(Protection::of(tree.root() / "state"));
    protection.walk = GetParam();
    const base::Fd sub(::open(tree.at("work/sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(sub);
    const base::Fd file(::open(tree.at("work/file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    const std::string base = "/proc/self/root" + tree.at("work");
    const std::string sub_fd = fmt::format("/proc/self/fd/{}", sub.get());
    const std::string file_fd = fmt::format("/proc/self/fd/{}", file.get());

    UploadTable table;
    const std::function<Result<void>(const Protection&)> operations[] = {
        [&](const auto& p) { return outcome(list_directory(base, p)); },
        [&](const auto& p) { return outcome(list_directory(sub_fd, p)); },
        [&](const auto& p) { return outcome(list_directory("/proc/self/cwd", p)); },
        [&](const auto& p) { return outcome(read_chunk(base + "/file", 0, p)); },
        [&](const auto& p) { return outcome(read_chunk(sub_fd + "/inner", 0, p)); },
        [&](const auto& p) { return outcome(read_chunk(file_fd, 0, p)); },
        [&](const auto& p) { return outcome(create_directory(base + "/new", false, p)); },
        [&](const auto& p) { return outcome(create_directory(base + "/made/deeper", true, p)); },
        [&](const auto& p) {
            return outcome(move_entry(base + "/file", tree.at("work/moved"), p));
        },
        [&](const auto& p) {
            return outcome(move_entry(tree.at("work/other"), base + "/moved", p));
        },
        [&](const auto& p) { return outcome(delete_entry(base + "/file", false, p)); },
        [&](const auto& p) { return outcome(delete_entry(sub_fd + "/", true, p)); },
        [&](const auto& p) {
            return outcome(start_upload(table, base::Uuid::new_v4(), base + "/upload", 1, true, p));
        },
    };
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        SCOPED_TRACE(i);
        const auto refused = operations[i](protection);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), FileErrorKind::Protected) << refused.error().message();
    }
    EXPECT_EQ(test_support::read_file(tree.root() / "work/file"), "contents");
    EXPECT_TRUE(tree.exists("work/other"));
    EXPECT_TRUE(tree.exists("work/sub/inner"));
    EXPECT_FALSE(tree.exists("work/new"));
    EXPECT_FALSE(tree.exists("work/made"));
    EXPECT_EQ(table.size(), 0U);

    // Unguarded, the reads through the same links lead where the system leads them.
    const auto none = Protection::none();
    EXPECT_TRUE(operations[0](none));
    EXPECT_TRUE(operations[1](none));
    EXPECT_TRUE(operations[3](none));
    EXPECT_TRUE(operations[4](none));
    // Guarded, an ordinary link and procfs's own files serve.
    const auto through_link = read_chunk(tree.at("work/plain-link/inner"), 0, protection);
    ASSERT_TRUE(through_link) << through_link.error().message();
    EXPECT_EQ(through_link->data, "eQ==");
    EXPECT_TRUE(list_directory(tree.at("work/plain-link/"), protection));
    EXPECT_TRUE(list_directory("/proc/self/", protection));
    EXPECT_TRUE(read_chunk("/proc/self/status", 0, protection));
}

}  // namespace
}  // namespace quorvane::files
