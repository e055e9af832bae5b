/*
 * Runs chunked reads, directory creation, moves, deletes, listings and upload starts against a
 * scratch Tree and checks both the value or error kind they return and what is left on disk. The
 * first tests pass kNone, so the refusals they see come from the operations' own rules and from
 * the system. The later ones build a Protection through protection_of and expect
 * FileErrorKind::Protected for a state directory. The table-driven tests walk their cases in order
 * over one shared tree, so moving a row can change the result of another.
 */
#include "core/files/operations.hpp"

#include "core/base/base64.hpp"
#include "core/files/uploads.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tree.hpp"

namespace quorvane::files {
namespace {

using test_support::Tree;

// Carries no state directory to guard. The root is still refused for moves and deletes under it,
// so that refusal does not depend on a Protection having been built.
const Protection kNone = Protection::none();

TEST(ReadChunk, OffsetsAndSizes) {
    Tree tree;
    tree.file("big", std::string(100000, 'x'));
    tree.file("small", "hello");
    tree.file("empty");
    // A chunk holds at most 32768 bytes, next is the offset plus the bytes returned, and eof means
    // next has reached the total. For "big", 98304 is 3 × 32768, which leaves 100000 - 98304 =
    // 1696 bytes for the last chunk. An offset equal to the size is valid and gives an empty chunk
    // at eof, which is also what an empty file gives at 0.
    const struct {
        const char* name;
        std::uint64_t offset;
        std::uint64_t next;
        std::uint64_t total;
        std::size_t bytes;
        bool eof;
    } cases[] = {
        {"big", 0, 32768, 100000, 32768, false},
        {"big", 98304, 100000, 100000, 1696, true},
        {"small", 1, 5, 5, 4, true},
        {"small", 5, 5, 5, 0, true},
        {"empty", 0, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "@" + std::to_string(c.offset));
        const auto chunk = read_chunk(tree.at(c.name), c.offset, kNone);
        // Stops the test on a failure, because the checks below dereference the chunk.
        ASSERT_TRUE(chunk) << chunk.error().message();
        EXPECT_EQ(chunk->path, tree.at(c.name));
        EXPECT_EQ(chunk->offset, c.offset);
        EXPECT_EQ(chunk->next_offset, c.next);
        EXPECT_EQ(chunk->total_size, c.total);
        EXPECT_EQ(chunk->eof, c.eof);
        // The data travels as base64 text, so its length is measured after decoding: 32768 bytes
        // take 43692 characters when encoded.
        EXPECT_EQ(test_support::must(base::decode_base64(chunk->data)).size(), c.bytes);
        EXPECT_TRUE(chunk->modified_at);
    }
    // The table compares only lengths; this checks the content, where offset 1 must skip exactly
    // the "h".
    EXPECT_EQ(test_support::must(base::decode_base64(read_chunk(tree.at("small"), 1, kNone)->data)),
              (std::vector<std::uint8_t>{'e', 'l', 'l', 'o'}));
}

TEST(ReadChunk, RefusesLinksDirectoriesSpecialFilesAndOffsetsPastTheEnd) {
    Tree tree;
    tree.file("small", "hello");
    tree.link("link", "small");
    tree.directory("dir");
    tree.fifo("pipe");  // no writer: an open that blocked would hang the test
    tree.socket("sock");
    // Offset 6 is the first invalid one for five bytes, since 5 is accepted above. The link is
    // refused although its target is a regular file, so a final link is not followed. A trailing
    // slash demands a directory, which makes "small/" a system error, while the relative "small"
    // already fails the path rule.
    const struct {
        std::string path;
        std::uint64_t offset;
        FileErrorKind kind;
    } cases[] = {
        {tree.at("small"), 6, FileErrorKind::InvalidOffset},
        {tree.at("link"), 0, FileErrorKind::NotRegularFile},
        {tree.at("dir"), 0, FileErrorKind::NotRegularFile},
        {tree.at("pipe"), 0, FileErrorKind::NotRegularFile},
        {tree.at("sock"), 0, FileErrorKind::NotRegularFile},
        {"/", 0, FileErrorKind::NotRegularFile},
        {tree.at("missing"), 0, FileErrorKind::Io},
        {tree.at("small/"), 0, FileErrorKind::Io},
        {"small", 0, FileErrorKind::InvalidPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto chunk = read_chunk(c.path, c.offset, kNone);
        ASSERT_FALSE(chunk);
        EXPECT_EQ(chunk.error().kind(), c.kind);
    }
}

TEST(CreateDirectory, SingleAndWithParents) {
    Tree tree;
    tree.file("plain");
    tree.directory("exists");
    // Row order matters: "a/b" must fail for want of "a" before the next row creates both on the
    // way to "a/b/c". With parents, an existing directory counts as success, but a plain file at
    // the end is AlreadyExists and one in the middle is another system error. In rows that
    // succeed, the io value is a filler that is not compared.
    const struct {
        std::string path;
        bool parents;
        bool ok;
        base::IoKind io;
    } cases[] = {
        {tree.at("new"), false, true, base::IoKind::Other},
        {tree.at("exists"), false, false, base::IoKind::AlreadyExists},
        {tree.at("a/b"), false, false, base::IoKind::NotFound},
        {tree.at("a/b/c"), true, true, base::IoKind::Other},
        {tree.at("exists"), true, true, base::IoKind::Other},
        {tree.at("exists/./x//"), true, true, base::IoKind::Other},
        {tree.at("plain"), true, false, base::IoKind::AlreadyExists},
        {tree.at("plain/x"), true, false, base::IoKind::Other},
        {"/", true, true, base::IoKind::Other},
        {"/", false, false, base::IoKind::AlreadyExists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.parents ? " with parents" : ""));
        const auto created = create_directory(c.path, c.parents, kNone);
        ASSERT_EQ(created.has_value(), c.ok);
        if (c.ok) {
            // The path comes back as it was given, not normalised: "exists/./x//" keeps its dot
            // and its slashes.
            EXPECT_EQ(*created, c.path);
            struct stat status {};
            ASSERT_EQ(::stat(c.path.c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
        } else {
            EXPECT_EQ(created.error().kind(), FileErrorKind::Io);
            EXPECT_EQ(io_kind(created.error()), c.io);
        }
    }
    // A ".." component fails the path rule, so the kind is InvalidPath and not the Io of a failed
    // system call.
    EXPECT_EQ(create_directory("/x/../y", true, kNone).error().kind(), FileErrorKind::InvalidPath);
}

TEST(MoveEntry, RenamesButNeverReplaces) {
    Tree tree;
    tree.file("src", "data");
    tree.file("file");
    tree.directory("dir/inner");
    tree.link("dangling", "nowhere");
    // An existing directory as target is refused, not taken as a place to move into. A dangling
    // link counts as an existing entry too, so the target name itself matters and not what it
    // leads to. Moving "dir" below itself is an error of the system, hence Io.
    const struct {
        std::string from;
        std::string to;
        FileErrorKind kind;
    } refused[] = {
        {tree.at("src"), tree.at("file"), FileErrorKind::AlreadyExists},
        {tree.at("src"), tree.at("dir"), FileErrorKind::AlreadyExists},
        {tree.at("src"), tree.at("dangling"), FileErrorKind::AlreadyExists},
        {"/", tree.at("x"), FileErrorKind::Protected},
        {tree.at("src"), "//.", FileErrorKind::Protected},
        {tree.at("missing"), tree.at("x"), FileErrorKind::Io},
        {tree.at("dir"), tree.at("dir/inner/x"), FileErrorKind::Io},
        {"src", tree.at("x"), FileErrorKind::InvalidPath},
        {tree.at("src"), "/a/../b", FileErrorKind::InvalidPath},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        const auto moved = move_entry(c.from, c.to, kNone);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().kind(), c.kind);
    }
    // "src" holds "data" and "file" is empty, so any replacement by the refused moves would show
    // here.
    EXPECT_EQ(test_support::read_file(tree.root() / "file"), "");
    // The same source moves now, which also shows that none of the refusals consumed it. The
    // target is the full new name, not the directory to put it in.
    const auto moved = move_entry(tree.at("src"), tree.at("dir/moved"), kNone);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, tree.at("dir/moved"));
    EXPECT_FALSE(tree.exists("src"));
    EXPECT_EQ(test_support::read_file(tree.root() / "dir/moved"), "data");
}

TEST(DeleteEntry, FilesLinksAndTrees) {
    Tree tree;
    tree.file("file");
    tree.directory("empty");
    tree.directory("full/sub/deeper");
    tree.file("full/sub/deeper/f");
    tree.directory("kept");
    tree.file("kept/precious");
    tree.link("full/sub/escape", "../../kept");
    tree.link("dirlink", "kept");
    tree.fifo("pipe");
    tree.socket("sock");
    // "full" is tried without recursion first, while it still has entries; the recursive row after
    // it removes the tree and would leave the first nothing to refuse.
    const struct {
        std::string relative;
        bool recursive;
        bool ok;
    } cases[] = {
        {"file", false, true},  {"pipe", false, true},
        {"sock", false, true},  {"dirlink", true, true},  // the link only
        {"full", false, false},                           // not empty
        {"full", true, true},                             // the link inside goes as a link
        {"empty", false, true}, {"missing", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto deleted = delete_entry(tree.at(c.relative), c.recursive, kNone);
        ASSERT_EQ(deleted.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*deleted, tree.at(c.relative));
            EXPECT_FALSE(tree.exists(c.relative));
        } else {
            EXPECT_EQ(deleted.error().kind(), FileErrorKind::Io);
        }
    }
    // Both "dirlink" and "full/sub/escape" lead to "kept". A delete that followed either link
    // would have taken this file.
    EXPECT_TRUE(tree.exists("kept/precious"));
    // These calls name the machine's real root with recursion on, so the refusal has to come
    // before any entry is removed. Keep that in mind when changing the root check or running this
    // as root.
    for (const char* root : {"/", "//", "/."}) {
        EXPECT_EQ(delete_entry(root, true, kNone).error().kind(), FileErrorKind::Protected);
    }
}

// However deep the tree, a recursive delete holds only a few descriptors: under a soft limit of
// 256 open files a tree 2,000 levels deep (a file and a directory on each) goes whole. The limit
// is set in a child process, so the test process keeps its own.
TEST(DeleteEntry, ATreeDeeperThanTheDescriptorLimitGoesWhole) {
    constexpr int kDepth = 2000;
    Tree tree;
    tree.directory("deep");
    // Made level by level through descriptors: the whole path is longer than one path may be.
    int fd = ::open(tree.at("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The level below is opened before the current one is closed, so the loop holds only a few
    // descriptors whatever the depth. A failed open leaves fd negative, which ends the loop and is
    // caught by the assertion after it.
    for (int level = 0; level < kDepth && fd >= 0; ++level) {
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int below = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = below;
    }
    ASSERT_GE(fd, 0);
    ::close(fd);

    // The child's return value comes back in front of its text, so "0:deleted" means a clean
    // return and a successful delete. The codes 10 and 11 tell which limit call failed.
    const std::string out = test_support::in_child([&](int pipe) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
        // Only the soft limit is lowered, which needs no privilege.
        limit.rlim_cur = 256;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
        const auto deleted = delete_entry(tree.at("deep"), true, kNone);
        test_support::write_text(pipe, deleted ? "deleted" : deleted.error().message());
        return 0;
    });
    EXPECT_EQ(out, "0:deleted");
    // Checked from the parent: the child has its own limits but shares the file system.
    EXPECT_FALSE(tree.exists("deep"));
}

// The protection of the state directory at `state`: its identity alone, or the plan of this
// process's mount table.
Result<Protection> protection_of(const std::filesystem::path& state, bool with_plan) {
    if (!with_plan) return Protection::of(state);
    // The keeper is local to this call, so the returned Protection outlives it.
    mount_plan::PlanKeeper keeper(state);
    return Protection::current(keeper);
}

// The state directory stays out of reach of every operation, whatever name leads to it: the
// directory itself, a link whose target climbs with "..", a parent that is a link to it; by its
// identity alone and by the plan of the mounts alike.
class StateDirectoryGuard : public ::testing::TestWithParam<bool> {};
// Bool() runs each test twice: false guards by identity alone, true by the plan.
INSTANTIATE_TEST_SUITE_P(IdentityAndPlan, StateDirectoryGuard, ::testing::Bool());

TEST_P(StateDirectoryGuard, EveryOperationRefusesTheStateDirectoryByAnyName) {
    Tree tree;
    tree.directory("var/state");
    tree.file("var/state/credentials.json", "secret", 0600);
    tree.directory("var/state/sub");
    tree.directory("work");
    tree.file("work/outside", "x");
    tree.link("work/climb", "../work/../var/state");
    tree.link("work/parent", "../var/state");
    auto protection = protection_of(tree.root() / "var/state", GetParam());
    ASSERT_TRUE(protection);
    // The trailing "/" and "/." make the system follow the link to the directory. Without them the
    // name would mean the link itself, which lies outside and may be deleted, as the end of this
    // test shows.
    const std::string names[] = {
        tree.at("var/state"),
        tree.at("work/climb/"),
        tree.at("work/parent/."),
    };
    for (const auto& base : names) {
        SCOPED_TRACE(base);
        const std::string inner = base + "/credentials.json";
        // Each entry returns only the error, so operations with different result types fit in one
        // table.
        const std::function<FileError()> operations[] = {
            [&] { return list_directory(base, *protection).error(); },
            [&] { return list_directory(base + "/sub", *protection).error(); },
            [&] { return read_chunk(inner, 0, *protection).error(); },
            [&] { return create_directory(base + "/new", false, *protection).error(); },
            [&] { return create_directory(base + "/new/deeper", true, *protection).error(); },
            [&] { return create_directory(base, true, *protection).error(); },
            [&] { return move_entry(inner, tree.at("work/stolen"), *protection).error(); },
            [&] {
                // The target does not exist yet, so the refusal must come from the directory it
                // would land in. The move above tests the source side.
                return move_entry(tree.at("work/outside"), inner + ".new", *protection).error();
            },
            [&] { return move_entry(base, tree.at("work/moved"), *protection).error(); },
            [&] { return delete_entry(inner, false, *protection).error(); },
            [&] { return delete_entry(base + "/sub", true, *protection).error(); },
            [&] { return delete_entry(base, true, *protection).error(); },
            [&] {
                // A fresh table for each call keeps one name's attempt from affecting the next.
                UploadTable table;
                return start_upload(table, base::Uuid::new_v4(), inner, 1, true, *protection)
                    .error();
            },
        };
        for (std::size_t i = 0; i < std::size(operations); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(operations[i]().kind(), FileErrorKind::Protected);
        }
    }
    // An operation could report a refusal after changing something, so the disk is checked as
    // well.
    EXPECT_EQ(test_support::read_file(tree.root() / "var/state/credentials.json"), "secret");
    EXPECT_TRUE(tree.exists("var/state/sub"));
    // Covers the call with parents too, which could have made "new" before being refused at
    // "deeper".
    EXPECT_FALSE(tree.exists("var/state/new"));
    EXPECT_FALSE(tree.exists("var/state/credentials.json.new"));
    EXPECT_TRUE(tree.exists("work/outside"));

    // Links themselves lie outside: listing their directory, deleting or moving a link is fine
    // and leaves the state directory as it was.
    EXPECT_TRUE(list_directory(tree.at("work"), *protection));
    // Recursive, yet without a trailing slash it removes the link and does not descend into its
    // target.
    EXPECT_TRUE(delete_entry(tree.at("work/climb"), true, *protection));
    EXPECT_TRUE(move_entry(tree.at("work/parent"), tree.at("work/p2"), *protection));
    EXPECT_TRUE(tree.exists("var/state/credentials.json"));
}

// Another name of one of its files in the same file system, a hard link, is refused by the plan;
// the other files of that directory read.
TEST(Protection, AHardLinkToAFileOfTheStateDirectoryIsRefused) {
    Tree tree;
    tree.directory("state");
    tree.file("state/credentials.json", "secret", 0600);
    tree.directory("work");
    tree.file("work/own", "x");
    // Both names share one inode, and nothing in the path or parent of "work/linked" points to the
    // state directory. The link exists before the protection is built; one made afterwards is not
    // covered here.
    ASSERT_EQ(::link(tree.at("state/credentials.json").c_str(), tree.at("work/linked").c_str()), 0);
    auto protection = protection_of(tree.root() / "state", true);
    ASSERT_TRUE(protection);
    EXPECT_EQ(read_chunk(tree.at("work/linked"), 0, *protection).error().kind(),
              FileErrorKind::Protected);
    // A rename never opens the file's content, but it is refused all the same.
    EXPECT_EQ(move_entry(tree.at("work/linked"), tree.at("work/moved"), *protection).error().kind(),
              FileErrorKind::Protected);
    EXPECT_TRUE(read_chunk(tree.at("work/own"), 0, *protection));
}

}  // namespace
}  // namespace quorvane::files
