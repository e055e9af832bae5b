// The worker's three upload steps on real trees: the checks of each step, the temporary file's
// modes, a target that appears meanwhile, and entries swapped in for the temporary file.

#include "core/base/base64.hpp"
#include "core/command/process_runner.hpp"
#include "core/user_worker_server/worker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace quorvane::user_worker_server {
namespace request = user_worker::request;
using user_worker::encode_response;

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Passed to each `serve` call as a value, so the expected modes do not depend on the umask of
// whoever runs the tests.
constexpr mode_t kUmask = 022;

// One upload in a directory of its own, with a method for each step that returns the encoded
// answer. The steps run inside the test process through `serve`, without a separate worker. `dir`
// must stay declared before the two paths, because their initialisers use it.
struct Upload {
    command::ProcessRunner runner;
    TempDir dir;
    std::string target = (dir / "f").string();
    std::string temporary = (dir / ".quorvane-upload-1").string();

    std::string start(bool overwrite = false) {
        return encode_response(
            serve(request::WriteStart{target, temporary, overwrite}, kUmask, runner));
    }
    // Takes plain bytes and encodes them, for chunks whose base64 is meant to be valid.
    std::string chunk(std::uint64_t offset, const std::string& bytes) {
        return chunk_data(offset, base::encode_base64(std::string_view(bytes)));
    }
    // Sends the text as it is, so that a test can also pass empty or malformed base64.
    std::string chunk_data(std::uint64_t offset, const std::string& data) {
        return encode_response(serve(request::WriteChunk{temporary, offset, data}, kUmask, runner));
    }
    // `size` is what the caller claims, and tests pass wrong values on purpose to see the finish
    // refused.
    std::string finish(std::uint64_t size, bool overwrite = false) {
        return encode_response(
            serve(request::WriteFinish{target, temporary, size, overwrite}, kUmask, runner));
    }
    // The ready answer names the directory the file was made in.
    std::string ready() const {
        struct stat st {};
        EXPECT_EQ(::stat(dir.path().c_str(), &st), 0);
        return encode_response(user_worker::response::WriteReady{st.st_dev, st.st_ino});
    }
};

constexpr const char* kFinished = R"({"result":"write_finished"})";
constexpr const char* kInvalid = R"({"result":"failure","code":"invalid"})";
constexpr const char* kExists = R"({"result":"failure","code":"already_exists"})";
constexpr const char* kNotFound = R"({"result":"failure","code":"not_found"})";
constexpr const char* kDiscarded = R"({"result":"write_discarded"})";

// Keeps the permission, set-id and sticky bits and drops the file type. `lstat` reports on a link
// itself, so a target that had become a link could not pass with the mode of the file behind it.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(UploadSteps, AnUploadEndsAsTheTargetWithItsModes) {
    Upload u;
    EXPECT_EQ(u.start(), u.ready());
    // Until it is finished, the upload is readable by its owner alone, whatever mode the target
    // gets later.
    EXPECT_EQ(mode_of(u.temporary), 0600);
    EXPECT_EQ(u.chunk(0, "hello"), R"({"result":"write_accepted","next_offset":5})");
    // Five bytes are there already and ` you` adds four, hence next offset 9, which is also the
    // size the finish must name.
    EXPECT_EQ(u.chunk(5, " you"), R"({"result":"write_accepted","next_offset":9})");
    EXPECT_EQ(u.finish(9), kFinished);
    EXPECT_EQ(test_support::read_file(u.target), "hello you");
    EXPECT_EQ(mode_of(u.target), 0644);  // a new file: 0666 less the umask
    EXPECT_FALSE(fs::exists(u.temporary));

    // Replacing keeps the replaced file's bits: a private file stays private.
    ::chmod(u.target.c_str(), 0600);
    EXPECT_EQ(u.start(true), u.ready());
    EXPECT_EQ(u.chunk(0, "new"), R"({"result":"write_accepted","next_offset":3})");
    EXPECT_EQ(u.finish(3, true), kFinished);
    EXPECT_EQ(test_support::read_file(u.target), "new");
    // The rule for new files would have given 0644 here, so 0600 can only come from the replaced
    // file.
    EXPECT_EQ(mode_of(u.target), 0600);
}

TEST(UploadSteps, StartChecksTheParentTheTargetAndTheTemporaryName) {
    Upload u;
    test_support::write_file(u.target, "old");
    // Without overwrite an existing target is refused before any data is sent.
    EXPECT_EQ(u.start(false), kExists);
    fs::remove(u.target);
    // Overwrite does not help when the target is a symbolic link: the link is neither followed nor
    // replaced.
    fs::create_symlink("/etc/passwd", u.target);
    EXPECT_EQ(u.start(true), kInvalid);
    fs::remove(u.target);
    // The target is gone by now, so this `already_exists` is about the temporary name. A file
    // already there is not reused or emptied.
    test_support::write_file(u.temporary, "");
    EXPECT_EQ(u.start(), kExists);

    // Overwrite is on for all rows, so no refusal is due to an existing target. The temporary file
    // must lie in the target's directory, and its name needs something after the
    // `.quorvane-upload-` prefix; `/` fails as a target because it names no entry in a directory.
    const auto plain = (u.dir / "plain").string();
    test_support::write_file(plain, "");
    const struct {
        std::string target;
        std::string temporary;
        const char* answer;
    } cases[] = {
        {plain + "/f", plain + "/.quorvane-upload-1", kInvalid},  // the parent is a file
        {(u.dir / "none/f").string(), (u.dir / "none/.quorvane-upload-1").string(), kNotFound},
        {u.target, (u.dir / ".quorvane-upload").string(), kInvalid},
        {u.target, "/tmp/.quorvane-upload-1", kInvalid},
        {"/", "/.quorvane-upload-1", kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(encode_response(
                      serve(request::WriteStart{c.target, c.temporary, true}, kUmask, u.runner)),
                  c.answer);
    }
}

TEST(UploadSteps, ChunksGoOnlyAtTheFilesEndAndDecodeStrictly) {
    Upload u;
    ASSERT_EQ(u.start(), u.ready());
    ASSERT_EQ(u.chunk(0, "12345"), R"({"result":"write_accepted","next_offset":5})");
    // The file holds five bytes, so 5 is the only offset accepted: 10 would leave a gap and 4
    // would overwrite the last byte.
    EXPECT_EQ(u.chunk(10, "x"), kInvalid);
    EXPECT_EQ(u.chunk(4, "x"), kInvalid);
    // A refused chunk must not have changed the file.
    EXPECT_EQ(test_support::read_file(u.temporary), "12345");
    EXPECT_EQ(u.chunk_data(5, ""), kInvalid);
    // The limit counts decoded bytes. 32,769 is one too many, while exactly 32,768 passes below
    // and gives 5 + 32,768 = 32,773.
    EXPECT_EQ(u.chunk(5, std::string(32'769, 'a')), kInvalid);
    EXPECT_EQ(u.chunk_data(5, "YQ"), kInvalid);    // no padding
    // `YQ==` is the one proper form of `a`. `YR==` carries the same eight bits plus a stray 1
    // among the unused ones, which a lenient decoder would ignore.
    EXPECT_EQ(u.chunk_data(5, "YR=="), kInvalid);  // bits left over in the last symbol
    EXPECT_EQ(u.chunk(5, std::string(32'768, 'a')),
              R"({"result":"write_accepted","next_offset":32773})");
    // One byte less than the file holds, so the finish must compare the sizes for equality and not
    // just check that enough has arrived.
    EXPECT_EQ(u.finish(32'772), kInvalid);
    EXPECT_TRUE(fs::exists(u.temporary));  // a refused finish leaves it

    // No start was made here: a chunk never creates the temporary file, it only adds to an
    // existing one.
    Upload none;
    EXPECT_EQ(none.chunk(0, "x"), kNotFound);
}

TEST(UploadSteps, FinishWithoutOverwriteNeverReplacesATargetThatAppeared) {
    Upload u;
    ASSERT_EQ(u.start(false), u.ready());
    ASSERT_EQ(u.chunk(0, "mine"), R"({"result":"write_accepted","next_offset":4})");
    // The target appears after the start has already found the name free, so the finish has to
    // refuse it on its own account.
    test_support::write_file(u.target, "theirs");
    EXPECT_EQ(u.finish(4, false), kExists);
    EXPECT_EQ(test_support::read_file(u.target), "theirs");
    // The data survives the refusal, so the same finish succeeds once the name is free again,
    // without sending the bytes anew.
    EXPECT_TRUE(fs::exists(u.temporary));
    fs::remove(u.target);
    EXPECT_EQ(u.finish(4, false), kFinished);
    EXPECT_EQ(test_support::read_file(u.target), "mine");
}

TEST(UploadSteps, AnEntrySwappedInForTheTemporaryFileIsRefusedAtOnce) {
    TempDir outside;
    // Five bytes, so that offset 5 and size 5 below would fit this file if a step followed the
    // link.
    test_support::write_file(outside / "secret", "12345");
    for (const char* swapped : {"fifo", "fifo with a reader", "link"}) {
        SCOPED_TRACE(swapped);
        Upload u;
        ASSERT_EQ(u.start(), u.ready());
        // The start succeeds with a real file first; only then does something else take its name,
        // as another process of the user could do between two steps.
        fs::remove(u.temporary);
        std::thread reader;
        if (std::string_view(swapped) == "link") {
            fs::create_symlink(outside / "secret", u.temporary);
        } else {
            ASSERT_EQ(::mkfifo(u.temporary.c_str(), 0600), 0);
        }
        int held = -1;
        // A fifo without a reader makes a blocking open for writing wait. With a reader the open
        // succeeds at once, so there only a check of the opened entry's type can refuse it.
        // `O_NONBLOCK` lets this reading end open although no writer exists yet.
        if (std::string_view(swapped) == "fifo with a reader") {
            held = ::open(u.temporary.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(held, 0);
        }
        const auto began = std::chrono::steady_clock::now();
        // Offset 0 and size 0 fit a fifo, offset 5 and size 5 fit the linked file. Each kind of
        // entry thus meets requests whose numbers are right, and has to be refused for what it is.
        EXPECT_EQ(u.chunk(0, "x"), kInvalid);
        EXPECT_EQ(u.chunk(5, "x"), kInvalid);
        EXPECT_EQ(u.finish(0), kInvalid);
        EXPECT_EQ(u.finish(5), kInvalid);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        if (held >= 0) ::close(held);
        // Neither the chunks nor the finishes may reach through the link, and no target may come
        // of them.
        EXPECT_EQ(test_support::read_file(outside / "secret"), "12345");
        EXPECT_FALSE(fs::exists(u.target));
    }
}

// A discard names the temporary path the helper recorded and the directory the start reported.
// Only a regular file of the upload's name in that very directory goes; a report of another
// directory, a path that now leads elsewhere, another name and anything but a file are refused
// and everything stays.
TEST(UploadSteps, ADiscardRemovesOnlyTheUploadsFileInTheReportedDirectory) {
    Upload u;
    ASSERT_EQ(u.start(), u.ready());
    // Device and inode together identify a directory however it is reached; this is the same pair
    // the start reported.
    struct stat directory {};
    ASSERT_EQ(::stat(u.dir.path().c_str(), &directory), 0);
    TempDir other;
    struct stat elsewhere {};
    ASSERT_EQ(::stat(other.path().c_str(), &elsewhere), 0);
    // The same name as the upload's file but in another directory, so a discard that went by the
    // name alone would remove the wrong file.
    test_support::write_file(other / ".quorvane-upload-1", "not the upload's");
    test_support::write_file(u.target, "kept");
    fs::create_directory_symlink(other.path(), u.dir / "link");
    fs::create_directory(u.dir / ".quorvane-upload-dir");
    fs::create_symlink(u.target, u.dir / ".quorvane-upload-link");
    // Each row breaks one condition of a valid discard. In the row through `link`, for example,
    // the path ends in a proper upload name, but it leads into `other`, whose identity is not the
    // reported one.
    const struct {
        const char* name;
        std::string path;
        const struct stat* identity;
    } cases[] = {
        {"another directory reported", u.temporary, &elsewhere},
        {"a path through a link to another directory", (u.dir / "link/.quorvane-upload-1").string(),
         &directory},
        {"the same file by the other directory's path and identity",
         (other / ".quorvane-upload-1").string(), &directory},
        {"a name that is not an upload's", u.target, &directory},
        {"a directory at the name", (u.dir / ".quorvane-upload-dir").string(), &directory},
        {"a link at the name", (u.dir / ".quorvane-upload-link").string(), &directory},
        {"a relative path", ".quorvane-upload-1", &directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_response(
                      serve(request::WriteDiscard{c.path, c.identity->st_dev, c.identity->st_ino},
                            kUmask, u.runner)),
                  kInvalid);
    }
    // Checked after all rows, so a removal by any of them shows up here, even if its answer was a
    // refusal.
    EXPECT_TRUE(fs::exists(u.temporary));
    EXPECT_EQ(test_support::read_file(other / ".quorvane-upload-1"), "not the upload's");
    EXPECT_EQ(test_support::read_file(u.target), "kept");
    EXPECT_TRUE(fs::is_directory(u.dir / ".quorvane-upload-dir"));
    // The link itself must remain, not only the file it points to.
    EXPECT_TRUE(fs::is_symlink(u.dir / ".quorvane-upload-link"));

    // The upload's own file goes; a second discard finds nothing left to do.
    const request::WriteDiscard discard{u.temporary, directory.st_dev, directory.st_ino};
    EXPECT_EQ(encode_response(serve(discard, kUmask, u.runner)), kDiscarded);
    EXPECT_FALSE(fs::exists(u.temporary));
    // A missing file counts as discarded, so a caller that never received the first answer can
    // repeat the request without getting an error.
    EXPECT_EQ(encode_response(serve(discard, kUmask, u.runner)), kDiscarded);
}

}  // namespace
}  // namespace quorvane::user_worker_server
