/*
 * Checks the path rules, the conversion of modification times and the order of listings on plain
 * values, without creating any files. Each test feeds a table or a few literals to one function
 * and shares no state with the others. The path functions take only the text of a path: empty and
 * "." components mostly drop out, while ".." is never resolved.
 */
#include "core/files/path_rule.hpp"

#include "core/base/rfc3339.hpp"
#include "core/files/entry_time.hpp"
#include "core/files/name_order.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::files {
namespace {

TEST(PathRule, AcceptsAbsolutePathsWithoutParentComponents) {
    // Only a whole ".." component is refused, so "..b" and "c.." pass. The limit is 4096 bytes
    // with the leading slash: 1 + 4095 is accepted, 1 + 4096 is not. The explicit length 4 keeps
    // the NUL byte in the string; without it the literal would end at "/a" and be accepted.
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {"/", true},
        {"/tmp/./x", true},
        {"/a//b/", true},
        {"/a/..b/c..", true},
        {"", false},
        {"relative/x", false},
        {"/a/../b", false},
        {"/..", false},
        {"/a/..", false},
        {std::string("/a\0b", 4), false},
        {"/" + std::string(4095, 'a'), true},
        {"/" + std::string(4096, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto checked = check_path(c.path);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(checked.error().kind(), FileErrorKind::InvalidPath);
        }
    }
}

TEST(PathRule, ProtectedPathIsTheRootInAnyForm) {
    // A path is the root when it starts with a slash and nothing but empty and "." components
    // follow. "/.." is not matched, although the system resolves it to the root; check_path
    // refuses that form.
    const struct {
        const char* path;
        bool root;
    } cases[] = {
        {"/", true},   {"//", true},   {"/.", true},   {"/./", true}, {"///.//./", true},
        {"/a", false}, {"/..", false}, {"/.a", false}, {"", false},   {".", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_protected_path(c.path), c.root);
    }
}

TEST(PathRule, ListingParentDropsTheLastRealComponent) {
    // The root has no parent. Trailing slashes and "." are not real components, so "/a/b/." gives
    // "/a", and doubled slashes vanish from the result: "/a//b//c" gives "/a/b".
    const struct {
        const char* path;
        std::optional<std::string> parent;
    } cases[] = {
        {"/", std::nullopt}, {"//.", std::nullopt}, {"/a", "/"},          {"/a/b", "/a"},
        {"/a/b/", "/a"},     {"/a/b/.", "/a"},      {"/a//b//c", "/a/b"}, {"/etc/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(listing_parent(c.path), c.parent);
    }
}

TEST(PathRule, SplitKeepsTrailingSlashesWithTheName) {
    // Unlike listing_parent, the split keeps a final "." as the name. The trailing slash stays in
    // "b/" because the system then insists on a directory, a meaning that would be lost without
    // it.
    const struct {
        const char* path;
        const char* parent;
        const char* name;
    } cases[] = {
        {"/a", "/", "a"},     {"/a/b", "/a", "b"}, {"/a/b/", "/a", "b/"},
        {"/a//b", "/a", "b"}, {"//a", "/", "a"},   {"/a/.", "/a", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto split = split_path(c.path);
        ASSERT_TRUE(split);
        EXPECT_EQ(split->parent, c.parent);
        EXPECT_EQ(split->name, c.name);
    }
    // Slashes alone leave no name to split off, so there is no result.
    EXPECT_FALSE(split_path("//"));
}

TEST(PathRule, ComparesByComponents) {
    EXPECT_TRUE(compare_paths("/", "//."));
    EXPECT_TRUE(compare_paths("/a//b/", "/a/./b"));
    EXPECT_FALSE(compare_paths("/a/b", "/a/c"));
    // The components are the same, but one path is absolute and the other relative.
    EXPECT_FALSE(compare_paths("/a", "a"));
}

TEST(EntryTime, FractionOnlyWhenNeededAndNoneForInvalidNanosecondsOrYears) {
    // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 250'500'000 needs
    // six and 1 needs all nine. Nanoseconds outside 0 to 999'999'999 give no time instead of
    // carrying into the seconds. The large values are the first second of year 0000 and the last
    // of 9999, each with its neighbour just outside.
    const struct {
        timespec time;
        std::optional<std::string> written;
    } cases[] = {
        {{1714979289, 0}, "2024-05-06T07:08:09Z"},
        {{1714979289, 250'000'000}, "2024-05-06T07:08:09.250Z"},
        {{1714979289, 250'500'000}, "2024-05-06T07:08:09.250500Z"},
        {{1714979289, 1}, "2024-05-06T07:08:09.000000001Z"},
        {{0, 999'999'999}, "1970-01-01T00:00:00.999999999Z"},
        {{1714979289, 1'000'000'000}, std::nullopt},
        {{1714979289, -1}, std::nullopt},
        {{-62'167'219'200, 0}, "0000-01-01T00:00:00Z"},
        {{253'402'300'799, 999'999'999}, "9999-12-31T23:59:59.999999999Z"},
        {{-62'167'219'201, 0}, std::nullopt},
        {{253'402'300'800, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time.tv_nsec);
        const auto time = modified_at(c.time);
        // Once presence matches, a time that exists implies a written form, so both can be
        // dereferenced below.
        ASSERT_EQ(time.has_value(), c.written.has_value());
        if (time) {
            EXPECT_EQ(base::format_rfc3339(*time), *c.written);
        }
    }
}

// Lower-casing can change the length in bytes: the last case goes from two bytes to three.
TEST(NameOrder, LowerCaseIsFullUnicode) {
    EXPECT_EQ(lower_case("ABC"), "abc");
    EXPECT_EQ(lower_case("ÉCOLE"), "école");
    // The final sigma takes its own form, which a per-character mapping cannot give.
    EXPECT_EQ(lower_case("ΟΔΟΣ"), "οδος");
    // One upper-case letter whose lower case is two code points.
    EXPECT_EQ(lower_case("\xC4\xB0"), "i\xCC\x87");
}

TEST(NameOrder, DirectoriesFirstThenLowerCaseNameStable) {
    using K = payloads::FileEntryKind;
    // Only Directory counts as a directory, so the symlink sorts among the files. "A" and "a" are
    // equal in lower case and keep their input order, while "éa" comes before "Éb" because both
    // start with the same letter once lowered.
    std::vector<payloads::FileEntry> entries = {
        {"b", "", K::File, 0, {}},          {"A", "", K::File, 0, {}},
        {"z", "", K::Directory, 0, {}},     {"a", "", K::File, 0, {}},
        {"dirlink", "", K::Symlink, 0, {}}, {"Éb", "", K::File, 0, {}},
        {"éa", "", K::File, 0, {}},         {"ab", "", K::Other, 0, {}},
        {"Y", "", K::Directory, 0, {}},
    };
    sort_entries(entries);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    const std::vector<std::string> want = {"Y", "z", "A", "a", "ab", "b", "dirlink", "éa", "Éb"};
    EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace quorvane::files
