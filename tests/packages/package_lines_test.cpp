/*
 * Checks the parsers that turn tab-separated package lines into records. parse_installed_list
 * reads the installed packages, to_installed_version_map turns those records into a map by name
 * and architecture, and parse_repoquery_list uses such a map to put the installed version beside
 * each candidate. Both parsers skip empty lines, and both refuse the whole output when one line
 * lacks a required column.
 */
#include "core/packages/package_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::packages {
namespace {

using payloads::PackageRecordPayload;

// The fields follow the record and not the input line, where the version comes before the
// architecture. An empty {} in a row means the value must be absent, which is not the same as an
// empty string.
struct Expected {
    std::string name;
    std::string architecture;
    std::optional<std::string> installed;
    std::optional<std::string> candidate;
    std::optional<std::string> repository;
    std::optional<std::string> summary;
};

void expect_records(const std::vector<PackageRecordPayload>& got,
                    const std::vector<Expected>& want) {
    // Ends this helper on a size mismatch, so the loop below cannot index past the end of want.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].architecture, want[i].architecture);
        EXPECT_EQ(got[i].installed_version, want[i].installed);
        EXPECT_EQ(got[i].candidate_version, want[i].candidate);
        EXPECT_EQ(got[i].repository, want[i].repository);
        EXPECT_EQ(got[i].summary, want[i].summary);
        // These lines have no column for security updates, so the flag must stay false.
        EXPECT_FALSE(got[i].security_update);
    }
}

// Repeats a whole byte sequence, which the fill constructor of std::string cannot do, so that
// texts of multi-byte characters can be built.
std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A carriage return counts as part of the line ending only right before the line feed. Inside a
// summary it is replaced by U+FFFD, the bytes EF BF BD, and the line is still accepted.
TEST(ParseInstalledList, ReadsTheColumnsOfEachLine) {
    // The last case shows the cut at a character boundary: one byte for x and 255 characters of
    // two bytes make 511, and one more character would end at 513, past the limit of 512. The
    // result is therefore 511 bytes long and not 512.
    const struct {
        const char* name;
        std::string output;
        std::vector<Expected> want;
    } cases[] = {
        {"empty output", "", {}},
        {"two lines, carriage return before a line feed, empty lines skipped",
         "bash\t5.2.15-3.fc38\tx86_64\tThe GNU Bourne Again shell\r\n\n"
         "glibc\t2.37-4.fc38\ti686\tThe GNU libc libraries\n",
         {{"bash", "x86_64", "5.2.15-3.fc38", {}, {}, "The GNU Bourne Again shell"},
          {"glibc", "i686", "2.37-4.fc38", {}, {}, "The GNU libc libraries"}}},
        {"last line without a line feed, epoch kept in the version",
         "kernel-devel\t1:6.5.6-300.fc39\tx86_64\tKernel headers",
         {{"kernel-devel", "x86_64", "1:6.5.6-300.fc39", {}, {}, "Kernel headers"}}},
        {"missing, empty and (none) summaries are absent",
         "a\t1\tnoarch\nb\t1\tnoarch\t\nc\t1\tnoarch\t(none)\n",
         {{"a", "noarch", "1", {}, {}, {}},
          {"b", "noarch", "1", {}, {}, {}},
          {"c", "noarch", "1", {}, {}, {}}}},
        {"a summary with a carriage return inside is cleaned, not refused",
         "gcc-c++\t13.2-1\tx86_64\tC++\rsupport\n",
         {{"gcc-c++", "x86_64", "13.2-1", {}, {}, "C++\xEF\xBF\xBDsupport"}}},
        {"a long summary is cut to 512 bytes",
         "a\t1\tnoarch\t" + std::string(600, 's') + "\n",
         {{"a", "noarch", "1", {}, {}, std::string(512, 's')}}},
        {"a long summary of two-byte characters is cut at a character boundary",
         "a\t1\tnoarch\tx" + repeated("\xC3\xA9", 300) + "\n",
         {{"a", "noarch", "1", {}, {}, "x" + repeated("\xC3\xA9", 255)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = parse_installed_list(c.output);
        ASSERT_TRUE(records) << records.error().message();
        expect_records(*records, c.want);
    }
}

// A good line before the bad one does not help: the caller gets an error instead of a shorter
// list. A line of blanks counts as unreadable, unlike an empty line, which is skipped.
TEST(ParseInstalledList, OneUnreadableLineFailsTheWholeListing) {
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and the e of "ell" is one.
    const struct {
        const char* name;
        std::string output;
    } cases[] = {
        {"a line of blanks", "bash\t5\tx86_64\tshell\n   \n"},
        {"no architecture", "bash\t5\n"},
        {"an empty version", "bash\t\tx86_64\tshell\n"},
        {"output that is not UTF-8",
         "bash\t5\tx86_64\tsh\xFF"
         "ell\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = parse_installed_list(c.output);
        ASSERT_FALSE(records);
        EXPECT_EQ(records.error().kind(), PackageErrorKind::InvalidOutput);
    }
}

// Lines here have five columns: name, version, architecture, repository and summary. The version
// read is the candidate; the installed one comes from the map.
TEST(ParseRepoqueryList, FillsTheInstalledVersionOfTheSamePair) {
    // Only the x86_64 build of glibc is installed, so the i686 line below must get no installed
    // version: the name alone is not enough for a match.
    const InstalledVersionMap installed{{package_key("bash", "x86_64"), "5.2.15-3"},
                                        {package_key("glibc", "x86_64"), "2.37-4"}};
    const struct {
        const char* name;
        std::string output;
        std::vector<Expected> want;
    } cases[] = {
        {"installed pair and an other architecture",
         "bash\t5.2.26-1\tx86_64\tupdates\tThe GNU shell\n"
         "glibc\t2.38-1\ti686\tupdates\tThe libc\n",
         {{"bash", "x86_64", "5.2.15-3", "5.2.26-1", "updates", "The GNU shell"},
          {"glibc", "i686", {}, "2.38-1", "updates", "The libc"}}},
        {"four columns: no summary; (none) repository is absent",
         "zsh\t5.9-1\tx86_64\tfedora\nfish\t3.6-1\tx86_64\t(none)\tfriendly shell\n",
         {{"zsh", "x86_64", {}, "5.9-1", "fedora", {}},
          {"fish", "x86_64", {}, "3.6-1", {}, "friendly shell"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = parse_repoquery_list(c.output, installed);
        ASSERT_TRUE(records) << records.error().message();
        expect_records(*records, c.want);
    }
}

// The same records from dnf5, which prints the format's line feed only, and from dnf4, which
// adds one of its own after each record.
TEST(ParseRepoqueryList, ReadsTheOutputOfBothDnfGenerations) {
    const std::string dnf5 = test_support::read_fixture("packages/repoquery-dnf5.txt");
    std::string dnf4;
    // Copies each line and adds a second line feed, so "a\nb\n" becomes "a\n\nb\n\n". The parser
    // has to skip the empty lines this makes. The loop relies on the fixture ending with a line
    // feed, since find must succeed from each start.
    for (std::size_t start = 0; start < dnf5.size();) {
        const std::size_t end = dnf5.find('\n', start) + 1;
        dnf4 += dnf5.substr(start, end - start) + "\n";
        start = end;
    }
    // Only bash is in the map, so the other two records must come out without an installed
    // version.
    const InstalledVersionMap installed{{package_key("bash", "x86_64"), "5.2.26-1.fc41"}};
    const std::vector<Expected> want{
        {"bash", "x86_64", "5.2.26-1.fc41", "5.2.26-3.fc41", "updates",
         "The GNU Bourne Again shell"},
        {"glibc", "i686", {}, "2.40-9.fc41", "updates", "The GNU libc libraries"},
        {"zsh", "x86_64", {}, "5.9-15.fc41", "fedora", "Powerful interactive shell"}};
    // Both outputs are held to the same expected records, so the extra line feeds must leave no
    // trace in the result.
    for (const auto& [name, output] : {std::pair{"dnf5", dnf5}, std::pair{"dnf4", dnf4}}) {
        SCOPED_TRACE(name);
        auto records = parse_repoquery_list(output, installed);
        ASSERT_TRUE(records) << records.error().message();
        expect_records(*records, want);
    }
}

// The lines lack, in turn, an architecture, a version, a name, and everything but a blank.
// Repository and summary may be missing, as the tests above show, so they are not among the
// refused cases.
TEST(ParseRepoqueryList, RefusesLinesWithoutTheirRequiredColumns) {
    for (const std::string output :
         {"bash\t5.2\n", "bash\t\tx86_64\tupdates\n", "\t1\tx86_64\n", " \n"}) {
        SCOPED_TRACE(output);
        auto records = parse_repoquery_list(output, {});
        ASSERT_FALSE(records);
        EXPECT_EQ(records.error().kind(), PackageErrorKind::InvalidOutput);
    }
}

// One name and architecture can be installed in several versions, as kernels often are, but the
// map has room for one. The two lines give two records and a single entry, holding 6.5 from the
// second line.
TEST(InstalledVersionMap, TheLaterLineOfAPairWins) {
    auto records = parse_installed_list("kernel\t6.1\tx86_64\nkernel\t6.5\tx86_64\n");
    ASSERT_TRUE(records);
    const auto map = to_installed_version_map(*records);
    ASSERT_EQ(map.size(), 1U);
    EXPECT_EQ(map.at(package_key("kernel", "x86_64")), "6.5");
}

}  // namespace
}  // namespace quorvane::packages
