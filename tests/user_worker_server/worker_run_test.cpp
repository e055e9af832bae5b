// The worker's process steps with a scripted `id`, standard input and output as files, and the
// served requests on real trees.

#include "core/files/protection.hpp"
#include "core/user_worker_server/worker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::user_worker_server {
using user_worker::kMaxMessageBytes;
using user_worker::Result;
using user_worker::UserWorkerErrorKind;
using user_worker::UserWorkerFailureCode;

namespace {

namespace fs = std::filesystem;
using command::Tool;
using test_support::FakeRunner;
using test_support::TempDir;

struct Outcome {
    Result<void> result;
    std::string output;
    off_t input_read = 0;
};

// Runs the worker on `input` with `id -u` printing `uid`.
Outcome run_worker(const std::string& input, const std::string& uid = "1000\n") {
    TempDir dir;
    test_support::write_file(dir / "in", input);
    const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    FakeRunner runner;
    runner.on(Tool::Id, {"-u"}, uid);
    Outcome outcome{run(runner, {in, out}), {}, ::lseek(in, 0, SEEK_CUR)};
    ::close(in);
    ::close(out);
    outcome.output = test_support::read_file(dir / "out");
    return outcome;
}

UserWorkerErrorKind error_of(const Outcome& outcome) {
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.output, "");
    return outcome.result ? UserWorkerErrorKind::Io : outcome.result.error().kind();
}

TEST(UserWorkerRun, ItsOwnUidMustBeReadableAndNotRoot) {
    const std::string request = R"({"operation":"list","path":"/"})";
    const struct {
        const char* out;
        UserWorkerErrorKind error;
    } refused[] = {
        {"", UserWorkerErrorKind::InvalidAccount},
        {"+", UserWorkerErrorKind::InvalidAccount},
        {"-", UserWorkerErrorKind::InvalidAccount},
        {"-5", UserWorkerErrorKind::InvalidAccount},
        {"10 00", UserWorkerErrorKind::InvalidAccount},
        {"4294967296", UserWorkerErrorKind::InvalidAccount},
        {"\xff", UserWorkerErrorKind::InvalidAccount},
        {"0\n", UserWorkerErrorKind::WorkerMustBeUnprivileged},
        {" +0 ", UserWorkerErrorKind::WorkerMustBeUnprivileged},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.out);
        const auto outcome = run_worker(request, c.out);
        EXPECT_EQ(error_of(outcome), c.error);
        EXPECT_EQ(outcome.input_read, 0);  // refused before standard input is read
    }
    EXPECT_TRUE(run_worker(request, " +4294967295\n").result);

    FakeRunner failing;
    failing.on(Tool::Id, {"-u"},
               command::CommandError{command::CommandErrorKind::Failed, Cause::text("x")});
    EXPECT_EQ(run(failing, {-1, -1}).error().kind(), UserWorkerErrorKind::InvalidAccount);
    FakeRunner missing;
    missing.on(Tool::Id, {"-u"},
               command::CommandError{command::CommandErrorKind::NotFound, Cause::text("x")});
    EXPECT_EQ(run(missing, {-1, -1}).error().kind(), UserWorkerErrorKind::Io);
    ASSERT_EQ(missing.calls().size(), 1U);
    EXPECT_EQ(missing.calls()[0].environment, command::Environment::Inherit);
}

TEST(UserWorkerRun, TheRequestIsOneObjectOfOneTo3MiB) {
    TempDir tree;
    const std::string list =
        fmt::format(R"({{"operation":"list","path":"{}"}})", tree.path().string());
    const struct {
        const char* name;
        std::string input;
        std::optional<UserWorkerErrorKind> error;
    } cases[] = {
        {"empty", "", UserWorkerErrorKind::MessageTooLarge},
        {"padded to 3,145,728 bytes", list + std::string(kMaxMessageBytes - list.size(), ' '),
         std::nullopt},
        {"3,145,729 bytes", list + std::string(kMaxMessageBytes + 1 - list.size(), ' '),
         UserWorkerErrorKind::MessageTooLarge},
        {"a line end after it", list + "\n", std::nullopt},
        {"text after it", list + "\nx", UserWorkerErrorKind::Json},
        {"not JSON", "list /", UserWorkerErrorKind::Json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run_worker(c.input);
        if (c.error) {
            EXPECT_EQ(error_of(outcome), *c.error);
        } else {
            ASSERT_TRUE(outcome.result) << outcome.result.error().message();
            EXPECT_EQ(
                outcome.output,
                fmt::format(
                    R"({{"result":"file_listing","listing":{{"path":"{}","parent_path":"{}","entries":[],"truncated":false}}}})",
                    tree.path().string(), tree.path().parent_path().string()));
        }
    }
    // A standard input that is not open reads as empty.
    FakeRunner runner;
    runner.on(Tool::Id, {"-u"}, "1000");
    EXPECT_EQ(run(runner, {-1, 1}).error().kind(), UserWorkerErrorKind::MessageTooLarge);
}

TEST(UserWorkerRun, AFailedOperationIsAnAnswerAndAnUnwritableOutputAnError) {
    const auto outcome = run_worker(R"({"operation":"delete","path":"/","recursive":true})");
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.output, R"({"result":"failure","code":"invalid"})");

    TempDir dir;
    test_support::write_file(dir / "in", R"({"operation":"delete","path":"/","recursive":true})");
    const int in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    const int read_only = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    FakeRunner runner;
    runner.on(Tool::Id, {"-u"}, "1000");
    const auto written = run(runner, {in, read_only});
    ::close(in);
    ::close(read_only);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), UserWorkerErrorKind::Json);
}

TEST(UploadPaths, TheTemporaryNameLiesBesideTheTarget) {
    const struct {
        const char* target;
        const char* temporary;
        bool accepted;
    } cases[] = {
        {"/a/f", "/a/.quorvane-upload-1", true},
        {"/a/f", "/a/.quorvane-upload-", true},  // the prefix alone
        {"/a/f", "/a/.quorvane-upload", false},  // 16 bytes
        {"/a//./f", "//a/.quorvane-upload-1", true},
        {"/f", "/.quorvane-upload-1", true},
        {"/a/f", "/b/.quorvane-upload-1", false},
        {"/a/f", "/a/b/.quorvane-upload-1", false},
        {"/", "/.quorvane-upload-1", false},
        {"//.", "/.quorvane-upload-1", false},
        {"a/f", "a/.quorvane-upload-1", false},
        {"/a/../f", "/a/.quorvane-upload-1", false},
        {"/a/f", "/a/x.quorvane-upload-1", false},
        {"/a/f", "/a/.quorvane-upload-\xff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.target, c.temporary));
        EXPECT_EQ(check_upload_paths(c.target, c.temporary).has_value(), c.accepted);
    }
}

TEST(UserWorkerCodes, FileErrorsBecomeTheWorkersOwnCodes) {
    using K = files::FileErrorKind;
    using C = UserWorkerFailureCode;
    const struct {
        files::FileError error;
        C code;
    } cases[] = {
        {K::NotFound, C::NotFound},
        {K::OtherCredential, C::Forbidden},
        {K::Capacity, C::Failed},
        {K::Protected, C::Invalid},
        {K::NotRegularFile, C::Invalid},
        {K::AlreadyExists, C::AlreadyExists},
        {K::Incomplete, C::Invalid},
        {K::InvalidFileName, C::Failed},
        {K::InternalState, C::Failed},
        {files::os_failure(ENOENT), C::NotFound},
        {files::os_failure(EACCES), C::Forbidden},
        {files::os_failure(EPERM), C::Forbidden},
        {files::os_failure(EEXIST), C::AlreadyExists},
        {files::os_failure(ENOSPC), C::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message());
        EXPECT_EQ(failure_code(c.error), c.code);
    }
}

}  // namespace
}  // namespace quorvane::user_worker_server
