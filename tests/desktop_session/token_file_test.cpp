// The restore token under the state directory the agent's account owns: only a file of root's
// in a directory of root's counts, and a token is written nowhere else.

#include "core/desktop_session/restore_token.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/test_support.hpp"

namespace quorvane::desktop_session {
namespace {

namespace fs = std::filesystem;

// The uid forms the file name, so the token for it is desktop/1000.restore below the state
// directory.
constexpr std::uint32_t kUid = 1000;

// Each row lays out the state directory, then runs the presence check, the read and the write
// against it in that order. The write comes last because it replaces what the first two look at.
TEST(RestoreToken, OnlyRootsFileInRootsDirectoryCounts) {
    // Files made by the test belong to whoever runs it, so they are root's only under root, and
    // the chown calls need root too.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    const struct {
        const char* name;
        // The second path lies outside the state directory and serves as the target of the link
        // rows.
        std::function<void(const fs::path& state, const fs::path& elsewhere)> make;
        bool stored;
        // Separate from stored, since a missing directory and an oversized file hold no usable
        // token yet may both be written.
        bool writable;
    } cases[] = {
        {"root's file in root's directory",
         [](const fs::path& s, const fs::path&) {
             fs::create_directory(s / "desktop");
             test_support::write_file(s / "desktop/1000.restore", "old");
         },
         true, true},
        {"no directory yet", [](const fs::path&, const fs::path&) {}, false, true},
        {"a link at desktop",
         [](const fs::path& s, const fs::path& e) {
             // The link leads to a directory with a well-formed token, so following it would make
             // the row look stored.
             test_support::write_file(e / "1000.restore", "old");
             fs::create_directory_symlink(e, s / "desktop");
         },
         false, false},
        {"a link at the token",
         [](const fs::path& s, const fs::path& e) {
             fs::create_directory(s / "desktop");
             test_support::write_file(e / "1000.restore", "old");
             fs::create_symlink(e / "1000.restore", s / "desktop/1000.restore");
         },
         false, false},
        {"a directory at the token",
         [](const fs::path& s, const fs::path&) {
             fs::create_directories(s / "desktop/1000.restore");
         },
         false, false},
        {"a FIFO at the token",
         [](const fs::path& s, const fs::path&) {
             // Opening a FIFO for reading normally blocks until a writer appears, so this row
             // would hang if the token were opened without regard to its type.
             fs::create_directory(s / "desktop");
             ::mkfifo((s / "desktop/1000.restore").c_str(), 0600);
         },
         false, false},
        {"a directory of another owner",
         [](const fs::path& s, const fs::path&) {
             fs::create_directory(s / "desktop");
             test_support::write_file(s / "desktop/1000.restore", "old");
             // Inside a lambda a failed ASSERT returns from the lambda only: the test is marked
             // failed, but the checks of the row still run.
             ASSERT_EQ(::chown((s / "desktop").c_str(), 4242, 4242), 0);
         },
         false, false},
        {"a file of another owner",
         [](const fs::path& s, const fs::path&) {
             fs::create_directory(s / "desktop");
             test_support::write_file(s / "desktop/1000.restore", "old");
             ASSERT_EQ(::chown((s / "desktop/1000.restore").c_str(), 4242, 4242), 0);
         },
         false, false},
        {"a file one byte past the limit",
         [](const fs::path& s, const fs::path&) {
             fs::create_directory(s / "desktop");
             // Too long to be read, yet it is a regular file of root's, so a store may replace it.
             test_support::write_file(s / "desktop/1000.restore",
                                      std::string(kMaxRestoreTokenBytes + 1, 'a'));
         },
         false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const auto state = dir / "state";
        const auto elsewhere = dir / "elsewhere";
        fs::create_directories(state);
        fs::create_directories(elsewhere);
        c.make(state, elsewhere);
        EXPECT_EQ(restore_token_stored(state, kUid), c.stored);
        EXPECT_EQ(read_restore_token(state, kUid),
                  c.stored ? std::optional<std::string>("old") : std::nullopt);

        // The newline inside the token must survive: the read below expects the same bytes, not a
        // first line.
        auto written = store_restore_token(state, kUid, "new\ntoken");
        EXPECT_EQ(static_cast<bool>(written), c.writable);
        // Catches a write that went through a link. In both link rows the target must still hold
        // "old".
        if (fs::exists(elsewhere / "1000.restore")) {
            EXPECT_EQ(test_support::read_file(elsewhere / "1000.restore"), "old");
        }
        if (c.writable) {
            EXPECT_EQ(read_restore_token(state, kUid), std::optional<std::string>("new\ntoken"));
            struct stat st {};
            ASSERT_EQ(::stat((state / "desktop").c_str(), &st), 0);
            // The first row makes the directory with default permissions, so storing has to
            // tighten an existing directory as well as create a new one with 0700. The mask takes
            // in the setuid, setgid and sticky bits.
            EXPECT_EQ(st.st_mode & 07777, 0700U);
        }
    }
}

// Marks the two edges of reading: a length of exactly kMaxRestoreTokenBytes is accepted whole,
// while bytes that are not text are refused.
TEST(RestoreToken, AFileAtTheLimitIsReadAndOneThatIsNotTextIsNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    test_support::TempDir dir;
    fs::create_directory(dir / "desktop");
    test_support::write_file(dir / "desktop/1000.restore", std::string(kMaxRestoreTokenBytes, 'a'));
    EXPECT_EQ(read_restore_token(dir.path(), kUid)->size(), kMaxRestoreTokenBytes);
    test_support::write_file(dir / "desktop/1000.restore", "\xff\xfe");
    // Presence and readability differ here: the bytes ff fe are not valid UTF-8, so the file
    // counts as stored while the read yields nothing. Callers cannot take a stored token to be a
    // readable one.
    EXPECT_TRUE(restore_token_stored(dir.path(), kUid));
    EXPECT_EQ(read_restore_token(dir.path(), kUid), std::nullopt);
}

}  // namespace
}  // namespace quorvane::desktop_session
