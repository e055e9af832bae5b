#include "core/relay/identity_key.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::relay {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

std::string bytes_of(const pairing::Secret32& key) {
    return std::string(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size());
}

TEST(LoadIdentityKey, CreatesThirtyTwoRandomBytesOnceAndReadsThemAfter) {
    TempDir dir;
    const fs::path state = dir / "state" / "nested";
    auto first = load_identity_key(state);
    ASSERT_TRUE(first) << first.error().message();
    const fs::path file = state / "relay-identity-private-key-v1";
    EXPECT_EQ(test_support::read_file(file), bytes_of(*first));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Nothing but the key is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(state), fs::directory_iterator()), 1);

    auto second = load_identity_key(state);
    ASSERT_TRUE(second);
    EXPECT_EQ(bytes_of(*second), bytes_of(*first));
    EXPECT_NE(bytes_of(*load_identity_key(dir / "other")), bytes_of(*first));
}

TEST(LoadIdentityKey, RefusesKeyFilesThatAreNotExactlyAKey) {
    const struct {
        const char* name;
        std::function<void(const fs::path& state)> prepare;
        const char* want;
    } cases[] = {
        {"31 bytes",
         [](const fs::path& s) { write_file(s / kIdentityKeyFileName, std::string(31, 'k')); },
         "relay identity must contain 32 bytes"},
        {"empty, as a crash of a direct write would leave it",
         [](const fs::path& s) { write_file(s / kIdentityKeyFileName, ""); },
         "relay identity must contain 32 bytes"},
        {"33 bytes",
         [](const fs::path& s) { write_file(s / kIdentityKeyFileName, std::string(33, 'k')); },
         "unsafe state path"},
        {"a link to a regular file",
         [](const fs::path& s) {
             write_file(s / "elsewhere", std::string(32, 'k'));
             fs::create_symlink(s / "elsewhere", s / kIdentityKeyFileName);
         },
         "unsafe state path"},
        {"a directory", [](const fs::path& s) { fs::create_directory(s / kIdentityKeyFileName); },
         "unsafe state path"},
        {"a FIFO, which a read would wait on",
         [](const fs::path& s) {
             ASSERT_EQ(::mkfifo((s / kIdentityKeyFileName).c_str(), 0600), 0);
         },
         "unsafe state path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path state = dir / "state";
        fs::create_directory(state);
        c.prepare(state);
        auto key = load_identity_key(state);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().message(), c.want);
    }
}

TEST(LoadIdentityKey, RefusesAStateDirectoryThatIsALink) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "state");
    auto key = load_identity_key(dir / "state");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "unsafe state path");
    EXPECT_FALSE(fs::exists(dir / "real" / kIdentityKeyFileName));
}

TEST(LoadIdentityKey, ATemporaryFileLeftByACrashDoesNotBlockTheKey) {
    TempDir dir;
    const fs::path state = dir / "state";
    fs::create_directory(state);
    write_file(state / ".relay-identity-private-key-v1.0b8f3c1e-4a59-4b21-9d1a-2f4c7e9a0d11.tmp",
               "half");
    auto key = load_identity_key(state);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(test_support::read_file(state / kIdentityKeyFileName).size(), 32u);
}

TEST(RelayDeviceId, IsLinuxAndTheLowerCaseUuid) {
    const auto id = base::Uuid::parse("6BA7B810-9DAD-41D1-80B4-00C04FD430C8");
    ASSERT_TRUE(id);
    EXPECT_EQ(relay_device_id(*id), "linux:6ba7b810-9dad-41d1-80b4-00c04fd430c8");
    EXPECT_EQ(relay_device_id(*id).size(), 42u);
}

}  // namespace
}  // namespace quorvane::relay
