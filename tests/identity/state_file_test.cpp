#include "core/identity/state_file.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::identity {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::size_t entries_in(const std::filesystem::path& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(TemporaryPath, HiddenBesideTheTargetWithAFreshUuid) {
    const auto path = temporary_path_for("/state/credentials.json");
    EXPECT_EQ(path.parent_path(), "/state");
    const std::string name = path.filename().string();
    ASSERT_EQ(name.size(), std::string(".credentials.json.").size() + 36 + 4);
    EXPECT_EQ(name.rfind(".credentials.json.", 0), 0U);
    EXPECT_TRUE(name.ends_with(".tmp"));
    EXPECT_NE(temporary_path_for("/state/credentials.json"), path);
}

TEST(TemporaryPath, ANameThatIsNotUtf8BecomesState) {
    const std::string name = temporary_path_for("/state/\xff\xfe.json").filename().string();
    EXPECT_EQ(name.rfind(".state.", 0), 0U);
    EXPECT_EQ(name.size(), std::string(".state.").size() + 36 + 4);
}

TEST(WriteStateFile, CreatesThePrivateFileAndItsDirectory) {
    TempDir dir;
    const auto target = dir / "state" / "credentials.json";
    ASSERT_TRUE(write_state_file(target, "{}\n"));
    EXPECT_EQ(read_file(target), "{}\n");
    EXPECT_EQ(mode_of(target), 0600);
    EXPECT_EQ(mode_of(dir / "state"), 0700);
    EXPECT_EQ(entries_in(dir / "state"), 1U);
}

TEST(WriteStateFile, ReplacesContentAndMode) {
    TempDir dir;
    const auto target = dir / "credentials.json";
    write_file(target, "old content that is longer");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_TRUE(write_state_file(target, "new"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600);
    EXPECT_EQ(entries_in(dir.path()), 1U);
}

TEST(WriteStateFile, TargetsWithoutAParentAreUnsafe) {
    for (const char* target : {"/", "", "credentials.json"}) {
        SCOPED_TRACE(target);
        auto result = write_state_file(target, "x");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "unsafe state path");
    }
}

TEST(WriteStateFile, ASymlinkedParentIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "state");
    auto result = write_state_file(dir / "state" / "credentials.json", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CredentialStoreErrorKind::UnsafePath);
    EXPECT_EQ(entries_in(dir / "real"), 0U);
}

TEST(WriteStateFile, AFailedRenameLeavesTheTargetAsItWas) {
    TempDir dir;
    // A non-empty directory cannot be replaced by a rename.
    std::filesystem::create_directories(dir / "credentials.json" / "inside");
    auto result = write_state_file(dir / "credentials.json", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CredentialStoreErrorKind::Rename);
    EXPECT_EQ(result.error().message().rfind("failed to replace state file: ", 0), 0U);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "credentials.json" / "inside"));
}

// Every writer of the state directory goes through these; whatever step fails, the target
// keeps its content and no temporary file stays beside it.
TEST(WriteStateFile, AFailedWriteOrRenameLeavesNoTemporaryFile) {
    using Writer =
        Result<void, CredentialStoreError> (*)(const std::filesystem::path&, std::string_view);
    const struct {
        const char* name;
        Writer write;
    } writers[] = {
        {"write_state_file", write_state_file},
        {"write_state_file_synced", write_state_file_synced},
        {"write_state_file_for_overwrites", write_state_file_for_overwrites},
    };
    const struct {
        const char* name;
        CredentialStoreErrorKind kind;
    } faults[] = {
        // The file size limit stands in for a full disk: the write of the temporary file fails.
        {"the write fails", CredentialStoreErrorKind::Write},
        // A non-empty directory cannot be replaced by a rename.
        {"the rename fails", CredentialStoreErrorKind::Rename},
    };
    for (const auto& writer : writers) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(writer.name) + ": " + fault.name);
            TempDir dir;
            const auto target = dir / "credentials.json";
            std::optional<rlimit> saved;
            if (fault.kind == CredentialStoreErrorKind::Rename) {
                std::filesystem::create_directories(target / "inside");
            } else {
                write_file(target, "old");
                rlimit limit{};
                ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
                saved = limit;
                limit.rlim_cur = 2;
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            }
            const auto previous = ::signal(SIGXFSZ, SIG_IGN);
            auto result = writer.write(target, "longer than the limit");
            ::signal(SIGXFSZ, previous);
            if (saved) {
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &*saved), 0);
            }
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), fault.kind);
            EXPECT_EQ(entries_in(dir.path()), 1U);
            if (fault.kind == CredentialStoreErrorKind::Write) {
                EXPECT_EQ(read_file(target), "old");
            }
        }
    }
}

TEST(OverwriteStateFile, WritesInPlaceOnlyIntoTheFileOfItsSize) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::uintmax_t offset;
        std::optional<bool> written;  // none: UnsafePath
    } cases[] = {
        {"the file of its size", [](const auto& p) { write_file(p, "0123456789"); }, 4, true},
        {"at its very end", [](const auto& p) { write_file(p, "0123456789"); }, 7, true},
        {"past its end", [](const auto& p) { write_file(p, "0123456789"); }, 8, std::nullopt},
        {"absent", [](const auto&) {}, 0, false},
        {"of another size", [](const auto& p) { write_file(p, "01234"); }, 0, false},
        {"a symbolic link",
         [](const auto& p) {
             write_file(p.string() + ".real", "0123456789");
             std::filesystem::create_symlink(p.string() + ".real", p);
         },
         0, std::nullopt},
        {"a directory", [](const auto& p) { std::filesystem::create_directory(p); }, 0,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto target = dir / "relay-floors.json";
        c.make(target);
        struct stat before {};
        ::lstat(target.c_str(), &before);
        auto result = overwrite_state_file(target, 10, c.offset, "abc");
        if (!c.written) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind(), CredentialStoreErrorKind::UnsafePath);
            continue;
        }
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, *c.written);
        if (!*c.written) continue;
        std::string expected = "0123456789";
        expected.replace(c.offset, 3, "abc");
        EXPECT_EQ(read_file(target), expected);
        struct stat after {};
        ASSERT_EQ(::lstat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST(CreateFileOnce, CreatesTheCompleteFile) {
    TempDir dir;
    const auto target = dir / "tls-private-key.pem";
    ASSERT_TRUE(create_file_once(target, "key bytes"));
    EXPECT_EQ(read_file(target), "key bytes");
    EXPECT_EQ(mode_of(target), 0600);
    EXPECT_EQ(entries_in(dir.path()), 1U);
}

TEST(CreateFileOnce, NeverTouchesAnExistingFile) {
    TempDir dir;
    const auto target = dir / "device-id";
    write_file(target, "first");
    auto result = create_file_once(target, "second");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().target_exists());
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(entries_in(dir.path()), 1U);

    // A dangling symbolic link in the name counts as existing too: nothing is written through it.
    std::filesystem::create_symlink(dir / "nowhere", dir / "relay-identity-private-key-v1");
    auto linked = create_file_once(dir / "relay-identity-private-key-v1", "secret");
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().target_exists());
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(CreateFileOnce, AMissingDirectoryFailsAtTheTemporaryFile) {
    TempDir dir;
    auto result = create_file_once(dir / "absent" / "device-id", "x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, CreateOnceFailure::Step::CreateTemporary);
    EXPECT_EQ(result.error().error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(result.error().target_exists());
}

TEST(ReadCheckedFile, ReadsOnlyAPlainFileWithinTheRules) {
    using Reason = ReadFailure::Reason;
    TempDir dir;
    write_file(dir / "private", "four");
    ::chmod((dir / "private").c_str(), 0600);
    write_file(dir / "shared", "four");
    ::chmod((dir / "shared").c_str(), 0640);
    std::filesystem::create_symlink(dir / "private", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    const ReadRules plain{4};
    const ReadRules owner_only{4, true};
    const struct {
        const char* name;
        ReadRules rules;
        std::optional<Reason> refused;
    } cases[] = {
        {"private", owner_only, std::nullopt},
        {"shared", plain, std::nullopt},
        {"shared", owner_only, Reason::OthersMayAccess},
        {"private", ReadRules{3}, Reason::TooLarge},
        {"link", plain, Reason::SymbolicLink},
        {"fifo", plain, Reason::NotRegular},
        {"", plain, Reason::NotRegular},  // the directory itself
        {"absent", plain, Reason::Inspect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.rules.owner_only ? " owner only" : ""));
        auto bytes = read_checked_file(dir / c.name, c.rules);
        if (!c.refused) {
            ASSERT_TRUE(bytes);
            EXPECT_EQ(*bytes, "four");
            continue;
        }
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().reason, *c.refused);
    }
    EXPECT_EQ(read_checked_file(dir / "absent", plain).error().error,
              std::errc::no_such_file_or_directory);
}

TEST(ReadCheckedFile, AReusedBufferHoldsExactlyTheLatestFileOrNothing) {
    TempDir dir;
    write_file(dir / "long", std::string(5000, 'x'));
    write_file(dir / "short", "ab");
    write_file(dir / "empty", "");
    write_file(dir / "at-limit", std::string(4096, 'y'));
    const ReadRules rules{4096};
    std::string buffer;
    const struct {
        const char* name;
        std::optional<std::size_t> size;  // nothing: refused
    } steps[] = {
        {"at-limit", 4096}, {"short", 2}, {"long", std::nullopt},
        {"empty", 0},       {"short", 2}, {"absent", std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto read = read_checked_file(dir / step.name, rules, buffer);
        if (!step.size) {
            EXPECT_FALSE(read);
            EXPECT_TRUE(buffer.empty());
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(buffer, read_file(dir / step.name));
        EXPECT_EQ(buffer.size(), *step.size);
    }
}

TEST(ReadStateFile, AbsentIsAnInspectionErrorAndAnythingButAPlainFileIsUnsafe) {
    TempDir dir;
    write_file(dir / "state", "12345");
    std::filesystem::create_symlink(dir / "state", dir / "link");
    auto read = read_state_file(dir / "state", 5);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "12345");
    EXPECT_EQ(read_state_file(dir / "state", 4).error(), CredentialStoreErrorKind::UnsafePath);
    EXPECT_EQ(read_state_file(dir / "link", 5).error(), CredentialStoreErrorKind::UnsafePath);
    auto absent = read_state_file(dir / "absent", 5);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), CredentialStoreErrorKind::ReadMetadata);
    EXPECT_EQ(absent.error().os_error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace quorvane::identity
