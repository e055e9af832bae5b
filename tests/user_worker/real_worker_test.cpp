// The built `user-worker` as a login user on real trees, started by the real client: what it
// does is done with the user's rights, and what it makes is the user's.

#include "core/base/base64.hpp"
#include "core/command/process_runner.hpp"
#include "core/root_helper_server/worker_uploads.hpp"
#include "core/user_worker/launcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "login_user.hpp"
#include "support/fat_image.hpp"

namespace quorvane::user_worker {
namespace {

namespace fs = std::filesystem;
using test_support::LoginUser;

// Gives each test a directory of its own, owned by the login user, and a way to send one request
// and get the answer as text. The test process itself stays root, so it can prepare files the user
// may not touch and inspect the results whatever their modes.
class RealWorker : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, but `TearDown` still runs. The user is made
    // once for the whole process and shared by the tests, while the directory is new for each.
    void SetUp() override {
        std::string why;
        user_ = LoginUser::get(why);
        if (user_ == nullptr) GTEST_SKIP() << why;
        // Naming the directory after the running test keeps the tests apart in the one shared
        // home. Root creates it, so it has to be handed to the user, or the worker could not make
        // anything in it.
        tree_ = user_->home() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directory(tree_);
        ::chown(tree_.c_str(), user_->uid(), user_->gid());
    }
    void TearDown() override {
        // `tree_` is still empty when the setup was skipped, and then there is nothing to remove.
        if (!tree_.empty()) fs::remove_all(tree_);
    }

    std::string at(const std::string& name) const { return (tree_ / name).string(); }
    // Folds two kinds of failure into one string. Text starting with `error: ` means that no
    // usable answer came back; a refusal decided by the worker is a normal answer and appears as
    // its JSON with a failure code.
    std::string send(const UserWorkerRequest& request) {
        auto answer = spawn_and_send_request(runner_, user_->resolved(), request, setup_);
        if (!answer) return "error: " + answer.error().message();
        return encode_response(*answer);
    }
    // The worker's ready answer for a file made in `directory`.
    static std::string ready_in(const fs::path& directory) {
        // The expected numbers come from the test's own `stat`, as device and inode differ on each
        // run.
        struct stat st {};
        EXPECT_EQ(::stat(directory.c_str(), &st), 0) << directory;
        return encode_response(response::WriteReady{st.st_dev, st.st_ino});
    }
    // Uses `lstat`, so for a symbolic link this would be the owner of the link and not of what it
    // points to.
    uid_t owner_of(const std::string& path) const {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_uid;
    }

    // Not owned: it points to the static user inside `LoginUser`, and stays null when the test is
    // skipped.
    const LoginUser* user_ = nullptr;
    fs::path tree_;
    command::ProcessRunner runner_;
    // Names the built binary to start; the remaining settings keep their defaults.
    LaunchSetup setup_{.executable = QUORVANE_AGENT_BINARY};
};

constexpr const char* kForbidden = R"({"result":"failure","code":"forbidden"})";

TEST_F(RealWorker, PlainOperationsRunWithTheUsersRights) {
    const auto dir = at("d");
    EXPECT_EQ(send(request::CreateDirectory{dir, false}),
              fmt::format(R"({{"result":"file_path","path":"{}"}})", dir));
    EXPECT_EQ(owner_of(dir), user_->uid());
    // Root writes this file, so the later delete also shows that removing an entry depends on the
    // rights to the directory, which is the user's, and not on who owns the file.
    test_support::write_file(tree_ / "d/f", "hello");
    // Reading `hello` from offset 1 gives the four bytes `ello`, in base64 `ZWxsbw==`, and the
    // next offset 1 + 4 = 5 equals the total size.
    const auto chunk = send(request::Read{dir + "/f", 1});
    EXPECT_NE(chunk.find(R"("offset":1,"next_offset":5,"total_size":5,"data":"ZWxsbw==")"),
              std::string::npos)
        << chunk;
    // An existing destination, even an empty file, must stop the move; a plain `rename` would
    // replace it silently.
    test_support::write_file(tree_ / "d/h", "");
    EXPECT_EQ(send(request::Move{dir + "/f", dir + "/h"}),
              R"({"result":"failure","code":"already_exists"})");
    EXPECT_EQ(send(request::Delete{dir, true}),
              fmt::format(R"({{"result":"file_path","path":"{}"}})", dir));
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(RealWorker, WhatRootKeepsToItselfStaysOutOfReach) {
    const auto closed = at("closed");
    // The directory stays root's although it lies in the user's tree. With mode 0700 the user can
    // neither list it nor reach a name inside it, so both requests must fail.
    fs::create_directory(closed);
    ::chmod(closed.c_str(), 0700);
    test_support::write_file(closed + "/secret", "s");
    EXPECT_EQ(send(request::List{closed}), kForbidden);
    EXPECT_EQ(send(request::Delete{closed + "/secret", false}), kForbidden);
    // Root can look inside, so this shows that the file is really still there.
    EXPECT_TRUE(fs::exists(closed + "/secret"));
    EXPECT_EQ(send(request::ContainersList{}), R"({"result":"failure","code":"failed"})");
}

TEST_F(RealWorker, AnUploadIsTheUsersFile) {
    const auto target = at("up");
    const auto temporary = at(".quorvane-upload-x");
    // The three steps are separate requests, tied together only by the temporary path. The offsets
    // must agree: three bytes written at 0 give next offset 3, and the finish has to claim that
    // same size.
    EXPECT_EQ(send(request::WriteStart{target, temporary, false}), ready_in(tree_));
    EXPECT_EQ(owner_of(temporary), user_->uid());
    EXPECT_EQ(send(request::WriteChunk{temporary, 0, base::encode_base64(std::string_view("abc"))}),
              R"({"result":"write_accepted","next_offset":3})");
    EXPECT_EQ(send(request::WriteFinish{target, temporary, 3, false}),
              R"({"result":"write_finished"})");
    EXPECT_EQ(test_support::read_file(target), "abc");
    EXPECT_EQ(owner_of(target), user_->uid());
}

TEST_F(RealWorker, AFifoInPlaceOfTheTemporaryFileIsRefusedAtOnce) {
    const auto target = at("up");
    const auto temporary = at(".quorvane-upload-x");
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0666), 0);
    // Giving the fifo to the user rules out missing rights as the cause, so the expected `invalid`
    // comes from the kind of entry.
    ASSERT_EQ(::chown(temporary.c_str(), user_->uid(), user_->gid()), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(send(request::WriteChunk{temporary, 0, "YQ=="}),
              R"({"result":"failure","code":"invalid"})");
    // A fifo has size 0 on Linux, so a size check alone would let this finish pass.
    EXPECT_EQ(send(request::WriteFinish{target, temporary, 0, true}),
              R"({"result":"failure","code":"invalid"})");
    // Opening a fifo for writing normally waits until a reader comes. The limit is generous, as it
    // covers two worker runs, but a worker stuck in such an open would exceed it or never return.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
}

TEST_F(RealWorker, AsRootTheWorkerRefusesToRun) {
    const auto err = tree_ / "err";
    // The shell inherits root from the test process, which is what the worker must notice. Its
    // error output goes to a file so that the reason can be checked and not just the exit status.
    const auto command = fmt::format("{} user-worker </dev/null >/dev/null 2>{}",
                                     QUORVANE_AGENT_BINARY, err.string());
    const int status = std::system(command.c_str());
    // `WEXITSTATUS` has a meaning only after a normal exit, so a death by signal must end the test
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(test_support::read_file(err).find("user worker must be unprivileged"),
              std::string::npos);
}

TEST_F(RealWorker, AConfigurationTheUserCannotReadFailsTheWorker) {
    // This is the private `/etc` the process entered when the login user was made, so the fixed
    // path does not touch the machine's own configuration.
    fs::create_directories("/etc/quorvane-linux-agent");
    test_support::write_file("/etc/quorvane-linux-agent/agent.toml",
                             "state_directory = \"/var/lib/quorvane-linux-agent\"\n");
    ::chmod("/etc/quorvane-linux-agent/agent.toml", 0600);
    // Mode 0600 leaves the file to root. The text comes from the branch of `send` without an
    // answer: the worker gave up before it could reply.
    EXPECT_EQ(send(request::List{tree_.string()}), "error: user worker failed");
    ::chmod("/etc/quorvane-linux-agent/agent.toml", 0644);
    // The same request works once the file is readable, so its mode was the only cause. The first
    // 24 characters end right after `"file_listing"`, which leaves out the varying entries.
    EXPECT_EQ(send(request::List{tree_.string()}).substr(0, 24), R"({"result":"file_listing")");
    // Tests in this process share the private `/etc`, so a file left here would affect the workers
    // of later tests.
    fs::remove_all("/etc/quorvane-linux-agent");
}

// A stick the user mounted without allow_root, which root may not even look into (as a home on
// NFS with root_squash): the helper's table, as root, keeps uploads there without holding the
// directory, and the built worker does each step as the user. A finished upload leaves its file
// alone; one abandoned there is pruned once idle for 600 s, and a worker as the user removes its
// temporary file then.
TEST_F(RealWorker, AnUploadAbandonedWhereRootMayNotLookLeavesNoFileOncePruned) {
    namespace rhs = root_helper_server;
    if (auto why = test_support::FatImage::unavailable_to_users()) GTEST_SKIP() << *why;
    test_support::TempDir images;
    ASSERT_EQ(::chmod(images.path().c_str(), 0755), 0);  // the user's fusefat opens the image
    const test_support::FatImage image(images / "stick.img");
    ASSERT_TRUE(image.make());
    const fs::path stick = tree_ / "stick";
    ASSERT_TRUE(image.mount_as(user_->uid(), user_->gid(), stick));
    struct stat kept_out {};
    // Confirms the premise of the test: a FUSE mount without `allow_root` turns even root away. If
    // root could look inside, the rest would prove nothing about this case.
    EXPECT_NE(::stat(stick.c_str(), &kept_out), 0);
    EXPECT_EQ(errno, EACCES);

    // The table reads its time from this variable through the reference in the lambda, so moving
    // `now` forward lets an upload age without waiting.
    auto now = rhs::WorkerUploadTable::Clock::now();
    rhs::WorkerUploadTable table([&now] { return now; });
    // The two functions the table works through: one turns an account name into the user, here
    // always the login user, and the other runs a single request in the built worker as that user.
    const rhs::WorkerRun run{
        [this](std::string_view) -> Result<payloads::UserResolvedPayload> {
            return user_->resolved();
        },
        [this](const payloads::UserResolvedPayload& user, const UserWorkerRequest& request) {
            return spawn_and_send_request(runner_, user, request, setup_);
        },
    };
    const auto owner = base::Uuid::new_v4();
    const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
    // The names in the stick as the user lists them.
    const auto listed = [&] { return send(request::List{stick.string()}); };

    auto finished = table.start(run, owner, (stick / "done").string(), 3, false, user_->name());
    ASSERT_TRUE(finished);
    ASSERT_TRUE(table.chunk(run, owner, *finished, 0, bytes, user_->name()));
    ASSERT_TRUE(table.finish(run, owner, *finished, user_->name()));
    // This upload gets its bytes but no finish, which leaves its temporary file in the stick.
    auto abandoned = table.start(run, owner, (stick / "left").string(), 3, false, user_->name());
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(table.chunk(run, owner, *abandoned, 0, bytes, user_->name()));
    const std::string temporary = ".quorvane-upload-" + abandoned->to_string();
    // The file has to be seen now, or its absence after the pruning would mean nothing.
    EXPECT_NE(listed().find(temporary), std::string::npos) << listed();

    // Moves the time by exactly the limit, so reaching it must be enough. The call below is given
    // `run` because pruning needs a worker to remove the file; its false result says that no
    // upload is left.
    now += rhs::kWorkerUploadIdleLimit;
    EXPECT_FALSE(table.holds_work(now, run));
    const auto names = listed();
    // Searching for the bare prefix catches a leftover of either upload, the finished one
    // included.
    EXPECT_EQ(names.find(".quorvane-upload-"), std::string::npos) << names;
    EXPECT_NE(names.find(R"("name":"done")"), std::string::npos) << names;

    // The mount must go before `TearDown`, since root could not clear a directory it may not
    // enter. `MNT_DETACH` takes it out of the tree even if something still uses it.
    ASSERT_EQ(::umount2(stick.c_str(), MNT_DETACH), 0);
    EXPECT_TRUE(image.unmounted());
}

}  // namespace
}  // namespace quorvane::user_worker
