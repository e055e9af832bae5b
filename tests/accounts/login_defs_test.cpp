/*
 * Checks how a UID_MIN value is taken from login.defs text, and which paths are read at all. The
 * first test runs literal texts through the parser; the second puts files, a link and a FIFO in a
 * temporary directory and goes through the reader. In both, input that cannot be used comes back
 * as kDefaultUidMin rather than as an error.
 */
#include "core/accounts/login_defs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

// A line whose value does not parse is passed over, so "many" followed by 2000 gives 2000. The
// value must fit 32 unsigned bits: 4294967295 counts, 4294967296 falls back.
TEST(ParseUidMin, FirstLineWithANumberCounts) {
    const struct {
        const char* name;
        std::string text;
        std::uint32_t want;
    } cases[] = {
        {"tabs between word and value", "MAIL_DIR /var/spool/mail\nUID_MIN\t\t500\n", 500},
        {"trailing comment", "UID_MIN 1500 # local policy\n", 1500},
        {"crlf line end", "UID_MIN 700\r\nUID_MAX 60000\r\n", 700},
        {"no line feed at the end", "UID_MIN 42", 42},
        {"plus sign", "UID_MIN +900\n", 900},
        {"not a number, then none", "UID_MIN many\n", kDefaultUidMin},
        {"not a number, then a later one", "UID_MIN many\nUID_MIN 2000\n", 2000},
        {"missing value, then a later one", "UID_MIN\nUID_MIN 3000\n", 3000},
        {"commented out", "#UID_MIN 500\n", kDefaultUidMin},
        {"negative", "UID_MIN -5\n", kDefaultUidMin},
        {"past 32 bits", "UID_MIN 4294967296\n", kDefaultUidMin},
        {"the largest", "UID_MIN 4294967295\n", 4294967295U},
        {"other keys only", "UID_MAX 60000\nSYS_UID_MIN 201\n", kDefaultUidMin},
        {"lower case key", "uid_min 10\n", kDefaultUidMin},
        {"no-break space separates",
         "UID_MIN\xc2\xa0"
         "600\n",
         600},
        {"empty", "", kDefaultUidMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_uid_min(c.text), c.want);
    }
}

TEST(ReadUidMin, OnlyASmallRegularUtf8FileIsRead) {
    test_support::TempDir dir;
    const auto regular = dir / "login.defs";
    test_support::write_file(regular, "UID_MIN 500\n");
    EXPECT_EQ(read_uid_min(regular), 500U);

    EXPECT_EQ(read_uid_min(dir / "missing"), kDefaultUidMin);

    // A link is refused even when it leads to a good file.
    const auto link = dir / "link.defs";
    std::filesystem::create_symlink(regular, link);
    EXPECT_EQ(read_uid_min(link), kDefaultUidMin);

    // A FIFO nobody writes to is neither waited on nor read.
    const auto fifo = dir / "fifo.defs";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_uid_min(fifo), kDefaultUidMin);

    EXPECT_EQ(read_uid_min(dir.path()), kDefaultUidMin);

    const auto latin1 = dir / "latin1.defs";
    // The byte 0xE9 before a line feed is not valid UTF-8, and it costs the whole file, although
    // the UID_MIN line itself is plain ASCII.
    test_support::write_file(latin1, "# caf\xe9\nUID_MIN 500\n");
    EXPECT_EQ(read_uid_min(latin1), kDefaultUidMin);

    const auto large = dir / "large.defs";
    test_support::write_file(large, "UID_MIN 500\n" + std::string(kMaxLoginDefsBytes, '#'));
    EXPECT_EQ(read_uid_min(large), kDefaultUidMin);
    const auto at_cap = dir / "at-cap.defs";
    // The first line is 12 bytes long, so this file is exactly kMaxLoginDefsBytes and still read,
    // while the one above is 12 bytes over.
    test_support::write_file(at_cap, "UID_MIN 500\n" + std::string(kMaxLoginDefsBytes - 12, '#'));
    EXPECT_EQ(read_uid_min(at_cap), 500U);
}

}  // namespace
}  // namespace quorvane::accounts
