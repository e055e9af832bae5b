#include "core/identity/device_identity.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::identity {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kId = "5f0c1c8e-3b7a-4d2e-9a61-0e5d7c9b1a24";

TEST(DeviceIdentity, CreatesThirtySevenPrivateBytesOnce) {
    TempDir dir;
    const auto state = dir / "state";
    auto first = load_or_create_device_id(state);
    ASSERT_TRUE(first) << first.error().message();
    const std::string text = read_file(state / "device-id");
    EXPECT_EQ(text, first->to_string() + "\n");
    EXPECT_EQ(text.size(), 37U);
    struct stat st {};
    ASSERT_EQ(::stat((state / "device-id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600);
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700);

    auto again = load_or_create_device_id(state);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // Only the identity file is there: no temporary file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state), {}), 1);
}

TEST(DeviceIdentity, AcceptsEveryStandardForm) {
    const auto want = base::Uuid::parse(kId);
    ASSERT_TRUE(want);
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"as written", std::string(kId) + "\n"},
        {"surrounded by white space", std::string("  \n\t") + kId + " \r\n\n"},
        {"upper case", "5F0C1C8E-3B7A-4D2E-9A61-0E5D7C9B1A24"},
        {"braced", std::string("{") + kId + "}"},
        {"urn", std::string("urn:uuid:") + kId},
        {"simple", "5f0c1c8e3b7a4d2e9a610e5d7c9b1a24"},
        {"64 bytes with padding", std::string(kId) + std::string(28, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "device-id", c.content);
        auto id = load_or_create_device_id(dir.path());
        ASSERT_TRUE(id) << id.error().message();
        EXPECT_EQ(*id, *want);
        EXPECT_EQ(read_file(dir / "device-id"), c.content);  // read, never rewritten
    }
}

TEST(DeviceIdentity, AnUnusableFileIsReportedAndNeverReplaced) {
    const struct {
        const char* name;
        std::string content;
        const char* message_start;
    } cases[] = {
        {"65 bytes", std::string(kId) + std::string(29, ' '),
         "identity file is not a safe bounded regular file"},
        {"empty", "", "stored device identity is invalid: "},
        {"not a UUID", "not-a-uuid\n", "stored device identity is invalid: "},
        {"half written", "5f0c1c8e-3b7a-4d", "stored device identity is invalid: "},
        {"invalid UTF-8", "\xff\xfe",
         "failed to read identity: stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "device-id", c.content);
        auto id = load_or_create_device_id(dir.path());
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message().rfind(c.message_start, 0), 0U) << id.error().message();
        EXPECT_EQ(read_file(dir / "device-id"), c.content);
    }
}

TEST(DeviceIdentity, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    write_file(dir / "elsewhere", std::string(kId) + "\n");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "device-id");
    auto linked = load_or_create_device_id(dir.path());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().kind(), IdentityErrorKind::UnsafeIdentityFile);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "device-id"));

    TempDir other;
    std::filesystem::create_directory(other / "device-id");
    auto directory = load_or_create_device_id(other.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), IdentityErrorKind::UnsafeIdentityFile);
}

TEST(DeviceIdentity, ASymlinkedStateDirectoryIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "state");
    auto id = load_or_create_device_id(dir / "state");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "state directory is not a safe directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "real" / "device-id"));
}

TEST(DeviceIdentity, ATemporaryFileLeftByACrashDoesNotBlockCreation) {
    TempDir dir;
    write_file(dir / ".device-id.0b9f9f8e-0000-4000-8000-000000000000.tmp", "5f0c1c8e");
    auto id = load_or_create_device_id(dir.path());
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_EQ(read_file(dir / "device-id"), id->to_string() + "\n");
}

TEST(DeviceIdentity, ReadingAMissingFileKeepsTheSystemError) {
    TempDir dir;
    auto id = read_device_id(dir / "device-id");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), IdentityErrorKind::ReadMetadata);
    EXPECT_EQ(id.error().message(),
              "failed to read state metadata: No such file or directory (os error 2)");
}

TEST(DeviceIdentity, UnreadableFileIsAReadError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    TempDir dir;
    write_file(dir / "device-id", std::string(kId) + "\n");
    ASSERT_EQ(::chmod((dir / "device-id").c_str(), 0), 0);
    auto id = load_or_create_device_id(dir.path());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "failed to read identity: Permission denied (os error 13)");
}

// Processes started at the same moment on an empty directory all end with the one identity
// that was written, and none of them sees a partly written file.
TEST(DeviceIdentity, ProcessesCreatingItAtOnceAgreeOnOneIdentity) {
    constexpr int kProcesses = 8;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        const auto state = dir / "state";
        int start[2];
        int results[2];
        ASSERT_EQ(::pipe(start), 0);
        ASSERT_EQ(::pipe(results), 0);
        std::array<pid_t, kProcesses> children{};
        for (auto& child : children) {
            child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(start[1]);
                char go = 0;
                // All children wait here until the parent closes the pipe.
                while (::read(start[0], &go, 1) > 0) {
                }
                auto id = load_or_create_device_id(state);
                std::string line = id ? id->to_string() : "error: " + id.error().message();
                line.resize(80, ' ');
                (void)!::write(results[1], line.data(), line.size());
                ::_exit(0);
            }
        }
        ::close(start[0]);
        ::close(results[1]);
        ::close(start[1]);
        std::set<std::string> seen;
        std::string line(80, ' ');
        std::size_t got = 0;
        while (true) {
            const ssize_t n = ::read(results[0], line.data() + got, line.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (got == line.size()) {
                seen.insert(line.substr(0, line.find(' ')));
                got = 0;
            }
        }
        ::close(results[0]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_EQ(seen.size(), 1U) << *seen.begin();
        EXPECT_EQ(read_file(state / "device-id"), *seen.begin() + "\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(state), {}), 1);
    }
}

}  // namespace
}  // namespace quorvane::identity
