#include "core/system_facts/collect.hpp"
#include "core/system_facts/os_release_parser.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::system_facts {
namespace {

using test_support::read_fixture;
using test_support::TempDir;
using test_support::write_file;

TEST(ParseOsRelease, FollowsTheLooseFormat) {
    using Pairs = std::map<std::string, std::string>;
    const struct {
        const char* name;
        std::string text;
        Pairs want;
    } cases[] = {
        {"plain pair", "ID=fedora\n", {{"ID", "fedora"}}},
        {"double quotes stripped, capitals kept", "ID=\"Fedora\"", {{"ID", "Fedora"}}},
        {"single quotes stripped", "PRETTY_NAME='My Linux 1'", {{"PRETTY_NAME", "My Linux 1"}}},
        {"quotes inside stay", "NAME=\"a \"b\" c\"", {{"NAME", "a \"b\" c"}}},
        {"every quote at the ends goes", "A=\"\"'x'\"\"", {{"A", "x"}}},
        {"double then single", "A='\"x\"'", {{"A", "\"x\""}}},
        {"empty value", "VERSION_ID=", {{"VERSION_ID", ""}}},
        {"only quotes", "VERSION_ID=\"\"", {{"VERSION_ID", ""}}},
        {"spaces around '=' skip the line", "ID = fedora", {}},
        {"spaces around the pair are fine", "   ID=fedora  \t", {{"ID", "fedora"}}},
        {"space after '=' is trimmed", "ID= fedora", {{"ID", "fedora"}}},
        {"key with a digit", "ID2=x", {}},
        {"key with small letters", "Id=x", {}},
        {"empty key is a key", "=x", {{"", "x"}}},
        {"comment", "# ID=x\nID=y", {{"ID", "y"}}},
        {"indented comment", "  # ID=x", {}},
        {"line without '='", "JUSTTEXT\nID=x", {{"ID", "x"}}},
        {"split at the first '='", "URL=a=b", {{"URL", "a=b"}}},
        {"last duplicate wins", "ID=a\nID=b\n", {{"ID", "b"}}},
        {"carriage return is white space", "ID=fedora\r\n", {{"ID", "fedora"}}},
        {"no-break space is white space", "ID=fedora\xc2\xa0", {{"ID", "fedora"}}},
        {"tab inside the value", "A=x\ty", {}},
        {"C1 control inside the value", "A=x\xc2\x85y", {}},
        {"256 bytes are kept", "A=" + std::string(256, 'v'), {{"A", std::string(256, 'v')}}},
        {"257 bytes are skipped", "A=" + std::string(257, 'v'), {}},
        {"length counted after quotes",
         "A=\"" + std::string(256, 'v') + "\"",
         {{"A", std::string(256, 'v')}}},
        {"no escape processing", R"(A="a\"b")", {{"A", R"(a\"b)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = parse_os_release(c.text);
        EXPECT_EQ(Pairs(table.begin(), table.end()), c.want);
    }
}

TEST(ParseOsRelease, ReadsTheDistributionFiles) {
    const struct {
        const char* fixture;
        payloads::OperatingSystemPayload want;
    } cases[] = {
        {"system_facts/os-release-fedora",
         {"fedora", "39", "Fedora Linux 39 (Server Edition)", "6.5.6"}},
        {"system_facts/os-release-rhel",
         {"rhel", "9.3", "Red Hat Enterprise Linux 9.3 (Plow)", "6.5.6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(operating_system_from(parse_os_release(read_fixture(c.fixture)), "6.5.6"),
                  c.want);
    }
}

TEST(OperatingSystemFrom, DefaultsOnlyForAbsentKeys) {
    EXPECT_EQ(operating_system_from({}, "unknown"),
              (payloads::OperatingSystemPayload{"unknown", "unknown", "Unknown Linux", "unknown"}));
    EXPECT_EQ(operating_system_from(parse_os_release("ID=\"OpenSUSE-Leap\"\nVERSION_ID=\n"), "k"),
              (payloads::OperatingSystemPayload{"opensuse-leap", "", "Unknown Linux", "k"}));
}

class OsReleaseFile : public ::testing::Test {
protected:
    std::filesystem::path path() const { return root_.path() / "etc" / "os-release"; }
    void SetUp() override { std::filesystem::create_directories(root_.path() / "etc"); }
    Result<OsReleaseTable> read() const { return read_os_release(SystemRoot(root_.path())); }
    TempDir root_;
};

TEST_F(OsReleaseFile, MissingFileMeansDefaults) {
    auto table = read();
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_TRUE(table->empty());
}

TEST_F(OsReleaseFile, SymbolicLinkToARegularFileIsFollowed) {
    std::filesystem::create_directories(root_.path() / "usr" / "lib");
    write_file(root_.path() / "usr" / "lib" / "os-release", "ID=fedora\n");
    std::filesystem::create_symlink("../usr/lib/os-release", path());
    auto table = read();
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->at("ID"), "fedora");
}

TEST_F(OsReleaseFile, SizeBoundIs65536Bytes) {
    const std::string line = "ID=fedora\n";
    write_file(path(), line + std::string(65536 - line.size(), '#'));
    auto table = read();
    ASSERT_TRUE(table) << table.error().message();
    EXPECT_EQ(table->at("ID"), "fedora");

    write_file(path(), line + std::string(65537 - line.size(), '#'));
    auto refused = read();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "/etc/os-release is not a bounded regular file");
}

TEST_F(OsReleaseFile, RefusesWhatIsNotARegularFile) {
    std::filesystem::create_directory(path());
    auto directory = read();
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), SystemFactsErrorKind::OsReleaseNotBounded);

    std::filesystem::remove(path());
    ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
    auto fifo = read();  // must not block waiting for a writer
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().kind(), SystemFactsErrorKind::OsReleaseNotBounded);
}

TEST_F(OsReleaseFile, InvalidUtf8FailsTheRead) {
    write_file(path(), "ID=fedora\nNAME=\xff\n");
    auto table = read();
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message(),
              "failed to read /etc/os-release: stream did not contain valid UTF-8");
}

TEST_F(OsReleaseFile, UnreadableFileFailsWithTheOsError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write_file(path(), "ID=fedora\n");
    std::filesystem::permissions(path(), std::filesystem::perms::none);
    auto table = read();
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().kind(), SystemFactsErrorKind::ReadOsRelease);
    EXPECT_TRUE(table.error().os_error());
}

}  // namespace
}  // namespace quorvane::system_facts
