#include "core/files/uploads.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tree.hpp"

namespace quorvane::files {
namespace {

using test_support::Tree;
using namespace std::chrono_literals;

const Protection kNone = Protection::none();

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A table on a clock that moves only when the test moves it, with umask 022.
struct Uploads {
    std::shared_ptr<UploadClock::time_point> now =
        std::make_shared<UploadClock::time_point>(UploadClock::time_point{} + 1000h);
    UploadTable table{[now = now] { return *now; }, 022};
    base::Uuid owner = base::Uuid::new_v4();
    Tree tree;

    Result<base::Uuid> start(const std::string& relative, std::uint64_t size, bool overwrite) {
        return start_upload(table, owner, tree.at(relative), size, overwrite, kNone);
    }
    Result<std::uint64_t> chunk(const base::Uuid& id, std::uint64_t offset, std::string_view data) {
        const auto b = bytes(data);
        return write_upload_chunk(table, owner, id, offset, b);
    }
    std::vector<std::string> temporary_files() const {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(tree.root())) {
            if (e.path().filename().string().starts_with(kTemporaryPrefix)) {
                found.push_back(e.path().filename().string());
            }
        }
        return found;
    }
};

TEST(Uploads, WholeFileLandsOnlyAtTheFinish) {
    Uploads u;
    const auto id = u.start("target", 10, false);
    ASSERT_TRUE(id) << id.error().message();
    const auto temporaries = u.temporary_files();
    ASSERT_EQ(temporaries, std::vector<std::string>{".quorvane-upload-" + id->to_string()});
    EXPECT_EQ(u.tree.mode(temporaries[0]), 0600);
    EXPECT_EQ(test_support::must(u.chunk(*id, 0, "hello")), 5u);
    EXPECT_EQ(finish_upload(u.table, u.owner, *id).error().kind(), FileErrorKind::Incomplete);
    EXPECT_FALSE(u.tree.exists("target"));
    EXPECT_EQ(test_support::must(u.chunk(*id, 5, "world")), 10u);
    const auto finished = finish_upload(u.table, u.owner, *id);
    ASSERT_TRUE(finished) << finished.error().message();
    EXPECT_EQ(finished->path, u.tree.at("target"));
    EXPECT_EQ(finished->size, 10u);
    EXPECT_EQ(test_support::read_file(u.tree.root() / "target"), "helloworld");
    EXPECT_EQ(u.tree.mode("target"), 0644);  // 0666 less the umask
    EXPECT_TRUE(u.temporary_files().empty());
    EXPECT_EQ(finish_upload(u.table, u.owner, *id).error().kind(), FileErrorKind::NotFound);
}

TEST(Uploads, ChunksAreCheckedBeforeTheyAreWritten) {
    Uploads u;
    const auto id = test_support::must(u.start("target", 6, false));
    const base::Uuid other = base::Uuid::new_v4();
    const auto big = std::string(32769, 'x');
    const struct {
        const char* name;
        base::Uuid owner;
        base::Uuid id;
        std::uint64_t offset;
        std::string data;
        FileErrorKind kind;
    } refused[] = {
        {"empty", u.owner, id, 0, "", FileErrorKind::InvalidChunk},
        {"too big", u.owner, id, 0, big, FileErrorKind::InvalidChunk},
        {"unknown id", u.owner, other, 0, "a", FileErrorKind::NotFound},
        {"other owner", other, id, 0, "a", FileErrorKind::OtherCredential},
        {"skips ahead", u.owner, id, 1, "a", FileErrorKind::InvalidOffset},
        {"past the size", u.owner, id, 0, "1234567", FileErrorKind::InvalidChunk},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto b = bytes(c.data);
        EXPECT_EQ(write_upload_chunk(u.table, c.owner, c.id, c.offset, b).error().kind(), c.kind);
    }
    EXPECT_EQ(finish_upload(u.table, other, id).error().kind(), FileErrorKind::OtherCredential);
    // After all those, the owner's upload is as it was.
    EXPECT_EQ(test_support::must(u.chunk(id, 0, "abc")), 3u);
    EXPECT_EQ(u.chunk(id, 0, "abc").error().kind(), FileErrorKind::InvalidOffset);
    EXPECT_EQ(u.chunk(id, 3, "defg").error().kind(), FileErrorKind::InvalidChunk);
    EXPECT_EQ(test_support::must(u.chunk(id, 3, "def")), 6u);
    ASSERT_TRUE(finish_upload(u.table, u.owner, id));
    EXPECT_EQ(test_support::read_file(u.tree.root() / "target"), "abcdef");
}

TEST(Uploads, EmptyFile) {
    Uploads u;
    const auto id = test_support::must(u.start("empty", 0, false));
    EXPECT_EQ(u.chunk(id, 0, "x").error().kind(), FileErrorKind::InvalidChunk);
    ASSERT_TRUE(finish_upload(u.table, u.owner, id));
    EXPECT_EQ(test_support::read_file(u.tree.root() / "empty"), "");
}

TEST(Uploads, StartChecksPathParentAndTarget) {
    Uploads u;
    u.tree.file("file");
    u.tree.directory("dir");
    u.tree.link("link", "file");
    u.tree.link("dirlink", "dir");
    const struct {
        std::string path;
        bool overwrite;
        FileErrorKind kind;
        base::IoKind io;
    } refused[] = {
        {"/", true, FileErrorKind::Protected, base::IoKind::Other},
        {"//.", true, FileErrorKind::Protected, base::IoKind::Other},
        {"relative", true, FileErrorKind::InvalidPath, base::IoKind::Other},
        {u.tree.at("a/../b"), true, FileErrorKind::InvalidPath, base::IoKind::Other},
        {u.tree.at("missing/x"), true, FileErrorKind::Io, base::IoKind::NotFound},
        {u.tree.at("file/x"), true, FileErrorKind::NotDirectory, base::IoKind::Other},
        {u.tree.at("file"), false, FileErrorKind::AlreadyExists, base::IoKind::Other},
        {u.tree.at("dir"), false, FileErrorKind::AlreadyExists, base::IoKind::Other},
        {u.tree.at("link"), false, FileErrorKind::AlreadyExists, base::IoKind::Other},
        {u.tree.at("dir"), true, FileErrorKind::NotRegularFile, base::IoKind::Other},
        {u.tree.at("link"), true, FileErrorKind::NotRegularFile, base::IoKind::Other},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        const auto id = start_upload(u.table, u.owner, c.path, 1, c.overwrite, kNone);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().kind(), c.kind);
        EXPECT_EQ(io_kind(id.error()), c.io);
    }
    EXPECT_EQ(u.table.size(), 0u);
    // A parent that is a link to a directory is a directory.
    const auto id = start_upload(u.table, u.owner, u.tree.at("dirlink/new"), 1, false, kNone);
    ASSERT_TRUE(id);
    EXPECT_EQ(test_support::must(u.chunk(*id, 0, "z")), 1u);
    ASSERT_TRUE(finish_upload(u.table, u.owner, *id));
    EXPECT_EQ(test_support::read_file(u.tree.root() / "dir/new"), "z");
}

TEST(Uploads, CapacityAndIdlePruningOnTheMonotonicClock) {
    Uploads u;
    std::vector<base::Uuid> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(test_support::must(u.start("t" + std::to_string(i), 1, false)));
        *u.now += 100s;
    }
    EXPECT_EQ(u.start("t4", 1, false).error().kind(), FileErrorKind::Capacity);
    // The first upload began 400 s ago. At 599 s idle it stays, at 600 s it goes.
    *u.now += 199s;
    EXPECT_EQ(u.start("t4", 1, false).error().kind(), FileErrorKind::Capacity);
    EXPECT_TRUE(u.table.holds_work(*u.now));
    EXPECT_EQ(u.temporary_files().size(), 4u);
    // An accepted chunk refreshes the second one; the refusal above refreshed nothing.
    EXPECT_EQ(test_support::must(u.chunk(ids[1], 0, "x")), 1u);
    *u.now += 1s;
    const auto fifth = u.start("t4", 1, false);
    ASSERT_TRUE(fifth) << fifth.error().message();
    EXPECT_EQ(u.chunk(ids[0], 0, "x").error().kind(), FileErrorKind::NotFound);
    EXPECT_EQ(u.temporary_files().size(), 4u);
    // Later everything idles out; a clock that went back keeps what lies ahead of it.
    EXPECT_TRUE(u.table.holds_work(*u.now - 1h));
    EXPECT_FALSE(u.table.holds_work(*u.now + 600s));
    EXPECT_TRUE(u.temporary_files().empty());
}

TEST(Uploads, FinishRefusesATargetThatAppearedAndDiscards) {
    const struct {
        const char* name;
        bool overwrite;
        bool directory;
        FileErrorKind kind;
    } cases[] = {
        {"file appeared, no overwrite", false, false, FileErrorKind::AlreadyExists},
        {"directory appeared, overwrite", true, true, FileErrorKind::NotRegularFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Uploads u;
        const auto id = test_support::must(u.start("target", 1, c.overwrite));
        EXPECT_EQ(test_support::must(u.chunk(id, 0, "n")), 1u);
        if (c.directory) {
            u.tree.directory("target");
        } else {
            u.tree.file("target", "theirs");
        }
        EXPECT_EQ(finish_upload(u.table, u.owner, id).error().kind(), c.kind);
        EXPECT_TRUE(u.temporary_files().empty());
        EXPECT_EQ(finish_upload(u.table, u.owner, id).error().kind(), FileErrorKind::NotFound);
        if (!c.directory) {
            EXPECT_EQ(test_support::read_file(u.tree.root() / "target"), "theirs");
        }
    }
}

TEST(Uploads, ReplacedFileKeepsItsModeAndNewFilesFollowTheUmask) {
    const struct {
        mode_t existing;  // 0: no file before
        mode_t umask;
        mode_t want;
    } cases[] = {
        {0600, 022, 0600}, {0640, 077, 0640}, {0755, 022, 0755},
        {0, 022, 0644},    {0, 077, 0600},    {0, 002, 0664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.existing) + "/" + std::to_string(c.umask));
        Uploads u;
        UploadTable table([now = u.now] { return *now; }, c.umask);
        if (c.existing != 0) u.tree.file("target", "old", c.existing);
        const auto id = test_support::must(
            start_upload(table, u.owner, u.tree.at("target"), 3, c.existing != 0, kNone));
        const auto b = bytes("new");
        ASSERT_TRUE(write_upload_chunk(table, u.owner, id, 0, b));
        ASSERT_TRUE(finish_upload(table, u.owner, id));
        EXPECT_EQ(u.tree.mode("target"), c.want);
        EXPECT_EQ(test_support::read_file(u.tree.root() / "target"), "new");
    }
}

TEST(Uploads, ASwappedTemporaryFileIsNeverPutInPlace) {
    Uploads u;
    const auto id = test_support::must(u.start("target", 1, false));
    EXPECT_EQ(test_support::must(u.chunk(id, 0, "a")), 1u);
    const auto temporary = u.temporary_files().at(0);
    // Someone replaces the temporary name with a file of their own.
    ASSERT_EQ(::unlink((u.tree.root() / temporary).c_str()), 0);
    u.tree.file(temporary, "forged");
    const auto finished = finish_upload(u.table, u.owner, id);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), FileErrorKind::Io);
    EXPECT_FALSE(u.tree.exists("target"));
    // Their file is not ours to remove.
    EXPECT_EQ(test_support::read_file(u.tree.root() / temporary), "forged");
}

TEST(Uploads, DestroyingTheTableRemovesPendingFiles) {
    Tree tree;
    {
        UploadTable table;
        ASSERT_TRUE(start_upload(table, base::Uuid::new_v4(), tree.at("x"), 5, false, kNone));
        EXPECT_FALSE(std::filesystem::is_empty(tree.root()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(tree.root()));
}

}  // namespace
}  // namespace quorvane::files
