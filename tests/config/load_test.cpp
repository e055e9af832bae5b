#include "core/config/load.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::config {
namespace {

using test_support::TempDir;
using test_support::write_file;

// A valid document padded with a comment to exactly `size` bytes.
std::string document_of_size(std::size_t size) {
    std::string text = "state_directory = \"/s\"\n#";
    text.append(size - text.size() - 1, 'x');
    text.push_back('\n');
    return text;
}

TEST(LoadConfig, SizeBoundFromTheMetadata) {
    TempDir dir;
    write_file(dir / "exact.toml", document_of_size(65536));
    write_file(dir / "over.toml", document_of_size(65537));
    auto exact = load(dir / "exact.toml");
    EXPECT_TRUE(exact) << exact.error().message();
    auto over = load(dir / "over.toml");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "config file is not a bounded regular file");
}

TEST(LoadConfig, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "directory.toml");
    ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
    for (const char* name : {"directory.toml", "pipe.toml"}) {
        SCOPED_TRACE(name);
        auto config = load(dir / name);
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind(), ConfigErrorKind::InvalidFile);
    }
}

TEST(LoadConfig, FollowsSymbolicLinks) {
    TempDir dir;
    write_file(dir / "real.toml", "state_directory = \"/s\"\nport = 9000\n");
    std::filesystem::create_symlink(dir / "real.toml", dir / "link.toml");
    auto config = load(dir / "link.toml");
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->port, 9000);
}

TEST(LoadConfig, MissingFileIsAMetadataError) {
    TempDir dir;
    auto config = load(dir / "absent.toml");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), ConfigErrorKind::ReadMetadata);
    EXPECT_EQ(config.error().message(),
              "failed to read config metadata: No such file or directory (os error 2)");
}

TEST(LoadConfig, UnreadableFileIsAReadError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    TempDir dir;
    write_file(dir / "secret.toml", "state_directory = \"/s\"\n");
    std::filesystem::permissions(dir / "secret.toml", std::filesystem::perms::none);
    auto config = load(dir / "secret.toml");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "failed to read config: Permission denied (os error 13)");
}

TEST(LoadConfig, ChecksTheValuesOfTheFile) {
    TempDir dir;
    write_file(dir / "agent.toml", "state_directory = \"relative\"\n");
    auto config = load(dir / "agent.toml");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), ConfigErrorKind::InvalidValue);
}

}  // namespace
}  // namespace quorvane::config
