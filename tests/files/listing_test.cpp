/*
 * Builds small trees of real files and checks what list_directory reports about them: kinds,
 * sizes, order, paths, times, the entry limit and the errors for paths it can't list. Tree creates
 * the entries and turns relative names into absolute paths. Each test has its own tree, and the
 * calls share one Protection value. Expected paths are put together from the caller's own text,
 * since the listing repeats that text instead of a normalised path.
 */
#include "core/files/operations.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>

#include "tree.hpp"

namespace quorvane::files {
namespace {

using payloads::FileEntryKind;
using test_support::Tree;

const Protection kNone = Protection::none();

// Keeps the listing's order, which the sorting test relies on.
std::vector<std::string> names_of(const payloads::FilesListingPayload& listing) {
    std::vector<std::string> names;
    for (const auto& e : listing.entries) names.push_back(e.name);
    return names;
}

TEST(ListDirectory, EveryKindOfEntryFromItsOwnStatus) {
    Tree tree;
    tree.file("plain", "12345");
    tree.directory("sub");
    tree.link("dangling", "nowhere");
    tree.link("to-sub", "sub");
    tree.fifo("pipe");
    tree.socket("sock");
    const auto listing = list_directory(tree.at(""), kNone);
    ASSERT_TRUE(listing) << listing.error().message();
    std::map<std::string, std::pair<FileEntryKind, std::uint64_t>> got;
    for (const auto& e : listing->entries) {
        // Keyed by name, so the checks below don't depend on the order of entries.
        got[e.name] = {e.kind, e.size};
        // `tree.at("")` ends with a slash, so the name is appended directly and no second slash
        // may appear.
        EXPECT_EQ(e.path, tree.at("") + e.name);
        // Holds for the dangling link as well, whose time can only come from the link itself.
        EXPECT_TRUE(e.modified_at);
    }
    EXPECT_EQ(got["plain"], std::make_pair(FileEntryKind::File, std::uint64_t{5}));
    // Only the kind is compared, because a directory's size depends on the file system.
    EXPECT_EQ(got["sub"].first, FileEntryKind::Directory);
    // A link's size is the length of its target text, whatever it points to.
    EXPECT_EQ(got["dangling"], std::make_pair(FileEntryKind::Symlink, std::uint64_t{7}));
    // The target is a directory, yet the entry stays a symlink of size 3, the length of "sub".
    EXPECT_EQ(got["to-sub"], std::make_pair(FileEntryKind::Symlink, std::uint64_t{3}));
    EXPECT_EQ(got["pipe"].first, FileEntryKind::Other);
    EXPECT_EQ(got["sock"].first, FileEntryKind::Other);
    EXPECT_EQ(listing->entries.front().name, "sub");  // the only directory
    EXPECT_FALSE(listing->truncated);
}

TEST(ListDirectory, LimitOf512CountsOnlyListableEntries) {
    // `truncated` means that something was left out, for either reason. Nine good names and one
    // bad give 9 entries and true, far below the limit; 513 good names give 512 and true, while
    // exactly 512 give false.
    const struct {
        const char* name;
        int utf8_names;
        int other_names;
        std::size_t listed;
        bool truncated;
    } cases[] = {
        {"empty", 0, 0, 0, false},
        {"exactly 512", 512, 0, 512, false},
        {"513", 513, 0, 512, true},
        {"one name not UTF-8 among ten", 9, 1, 9, true},
        {"512 and one name not UTF-8", 512, 1, 512, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        for (int i = 0; i < c.utf8_names; ++i) tree.file(fmt::format("f{:04}", i));
        // The byte 0xff can't occur in UTF-8, so this name can't be listed, though the file system
        // accepts it.
        for (int i = 0; i < c.other_names; ++i) tree.file(fmt::format("bad\xff{}", i));
        const auto listing = list_directory(tree.at(""), kNone);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->entries.size(), c.listed);
        EXPECT_EQ(listing->truncated, c.truncated);
    }
}

TEST(ListDirectory, OrderIsDirectoriesThenLowerCaseNamesInSystemOrderForTies) {
    Tree tree;
    tree.file("b");
    tree.file("A");
    tree.file("a");
    // By name "z" would come last; it comes first only because directories precede the rest.
    tree.directory("z");
    tree.link("dirlink", "z");
    const auto listing = list_directory(tree.at(""), kNone);
    ASSERT_TRUE(listing);
    const auto names = names_of(*listing);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "z");
    // "A" and "a" tie; they keep the order the system gave, whichever that is.
    EXPECT_EQ((std::set<std::string>{names[1], names[2]}), (std::set<std::string>{"A", "a"}));
    EXPECT_EQ(names[3], "b");
    EXPECT_EQ(names[4], "dirlink");  // a link to a directory sorts among the others
}

TEST(ListDirectory, PathsAndParentEchoTheCallersText) {
    Tree tree;
    tree.directory("d/inner");
    tree.link("link", "d");
    // Four spellings of one directory. The entries must carry the spelling used, while the parent
    // leaves out a trailing "/" or "/./".
    const auto plain = list_directory(tree.at("d"), kNone);
    const auto slashed = list_directory(tree.at("d") + "/", kNone);
    const auto dotted = list_directory(tree.at("d") + "/./", kNone);
    const auto linked = list_directory(tree.at("link"), kNone);
    ASSERT_TRUE(plain && slashed && dotted && linked);
    EXPECT_EQ(plain->entries.at(0).path, tree.at("d/inner"));
    EXPECT_EQ(slashed->path, tree.at("d") + "/");
    EXPECT_EQ(slashed->entries.at(0).path, tree.at("d/inner"));
    EXPECT_EQ(dotted->entries.at(0).path, tree.at("d") + "/./inner");
    EXPECT_EQ(slashed->parent_path, tree.root().string());
    EXPECT_EQ(dotted->parent_path, tree.root().string());
    // A link to a directory lists the target's entries under the link's own path.
    EXPECT_EQ(linked->entries.at(0).path, tree.at("link/inner"));

    // Lists the real root of the machine, so only rules that hold for whatever it contains are
    // checked: no parent, and a single slash before each name.
    const auto root = list_directory("/", kNone);
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->parent_path);
    for (const auto& e : root->entries) EXPECT_EQ(e.path, "/" + e.name);
}

TEST(ListDirectory, RefusesWhatIsNotADirectory) {
    Tree tree;
    tree.file("plain");
    tree.link("dangling", "nowhere");
    tree.fifo("pipe");
    // `io` is Other both for errors that aren't I/O errors and for I/O errors of another kind, as
    // with "plain/x", where a file is used as a directory. "x/../plain" is refused for its form:
    // `x` doesn't exist, so a lookup would have given NotFound. The pipe has no writer, so a plain
    // blocking open for reading would hang here.
    const struct {
        std::string path;
        FileErrorKind kind;
        base::IoKind io;
    } cases[] = {
        {tree.at("plain"), FileErrorKind::NotDirectory, base::IoKind::Other},
        {tree.at("pipe"), FileErrorKind::NotDirectory, base::IoKind::Other},
        {tree.at("missing"), FileErrorKind::Io, base::IoKind::NotFound},
        {tree.at("dangling"), FileErrorKind::Io, base::IoKind::NotFound},
        {tree.at("plain/x"), FileErrorKind::Io, base::IoKind::Other},
        {"relative", FileErrorKind::InvalidPath, base::IoKind::Other},
        {tree.at("x/../plain"), FileErrorKind::InvalidPath, base::IoKind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto listing = list_directory(c.path, kNone);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), c.kind);
        EXPECT_EQ(io_kind(listing.error()), c.io);
    }
    // Pins the full text, including the system's wording and number for a missing file.
    EXPECT_EQ(list_directory(tree.at("missing"), kNone).error().message(),
              "file I/O failed: No such file or directory (os error 2)");
}

TEST(ListDirectory, TimesKeepTheirNanoseconds) {
    Tree tree;
    tree.file("t");
    // The order is access time, then modification time. 250,000,000 ns is a quarter of a second,
    // which must appear as ".250" in the formatted time; whole seconds alone would lose it.
    const timespec times[2] = {{1714979289, 250'000'000}, {1714979289, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.at("t").c_str(), times, 0), 0);
    const auto listing = list_directory(tree.at(""), kNone);
    ASSERT_TRUE(listing);
    ASSERT_TRUE(listing->entries.at(0).modified_at);
    EXPECT_EQ(base::format_rfc3339(*listing->entries.at(0).modified_at),
              "2024-05-06T07:08:09.250Z");
}

}  // namespace
}  // namespace quorvane::files
