#include "core/root_helper_server/worker_uploads.hpp"

#include "core/base/base64.hpp"
#include "core/base/fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::root_helper_server {
using root_helper::RootHelperFailureCode;

namespace {

namespace uw = user_worker;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Code = RootHelperFailureCode;
using test_support::TempDir;

// A worker stand-in: it records each request and its user, answers `write_start` by looking at
// the parent and making the temporary file the helper named and `write_discard` by removing it
// (as the real worker does, as the resolved account: this process's), and answers the rest from
// a script.
class FakeWorkers {
public:
    struct Call {
        std::string user;
        std::string operation;
        uw::UserWorkerRequest request;
    };

    WorkerRun run() {
        return {
            [this](std::string_view name) -> uw::Result<payloads::UserResolvedPayload> {
                if (name == "ghost") return uw::UserWorkerErrorKind::NotFound;
                return payloads::UserResolvedPayload{std::string(name), uid, uid, "/home",
                                                     "/bin/sh"};
            },
            [this](const payloads::UserResolvedPayload& user,
                   const uw::UserWorkerRequest& request) -> uw::Result<uw::UserWorkerResponse> {
                calls.push_back(
                    {user.username,
                     std::string(json::variant_tags<uw::UserWorkerRequest>()[request.index()]),
                     request});
                if (next) {
                    auto answer = std::move(*next);
                    next.reset();
                    return answer;
                }
                // The user reaches what root may not: open while the worker runs.
                const Reach reach(shut);
                if (const auto* discard = std::get_if<uw::request::WriteDiscard>(&request)) {
                    return write_discard(*discard);
                }
                if (const auto* start = std::get_if<uw::request::WriteStart>(&request)) {
                    return write_start(start->temporary_path);
                }
                if (const auto* chunk = std::get_if<uw::request::WriteChunk>(&request)) {
                    const auto bytes = base::decode_base64(chunk->data);
                    return uw::UserWorkerResponse{
                        uw::response::WriteAccepted{chunk->offset + bytes->size()}};
                }
                return uw::UserWorkerResponse{uw::response::WriteFinished{}};
            },
        };
    }

    // The worker's look at the parent, then `make`; the ready answer names the directory it
    // looked at, whatever `make` did with its path since.
    static uw::UserWorkerResponse refused(uw::UserWorkerFailureCode code) {
        return uw::response::Failure{code};
    }
    uw::UserWorkerResponse write_start(const fs::path& temporary) {
        using enum uw::UserWorkerFailureCode;
        base::Fd parent(::open(temporary.parent_path().c_str(), O_PATH | O_CLOEXEC));
        if (!parent) return refused(errno == ENOENT ? NotFound : Failed);
        struct stat status {};
        if (::fstat(parent.get(), &status) != 0) return refused(Failed);
        if (!S_ISDIR(status.st_mode)) return refused(Invalid);
        make(temporary);
        if (reported && ::stat(reported->c_str(), &status) != 0) return refused(Failed);
        return uw::response::WriteReady{status.st_dev, status.st_ino};
    }
    // A regular file at the name, in the directory of the reported identity only.
    static uw::UserWorkerResponse write_discard(const uw::request::WriteDiscard& step) {
        const fs::path temporary = step.temporary_path;
        struct stat directory {};
        if (::stat(temporary.parent_path().c_str(), &directory) != 0 ||
            directory.st_dev != step.directory_device || directory.st_ino != step.directory_inode) {
            return refused(uw::UserWorkerFailureCode::Invalid);
        }
        struct stat named {};
        if (::lstat(temporary.c_str(), &named) != 0) return uw::response::WriteDiscarded{};
        if (!S_ISREG(named.st_mode)) return refused(uw::UserWorkerFailureCode::Invalid);
        fs::remove(temporary);
        return uw::response::WriteDiscarded{};
    }
    // The requests of one operation, in order.
    template <class Request>
    std::vector<Request> sent() const {
        std::vector<Request> found;
        for (const auto& call : calls) {
            if (const auto* r = std::get_if<Request>(&call.request)) found.push_back(*r);
        }
        return found;
    }

    std::vector<Call> calls;
    // The answer of the next exchange, in place of the usual one.
    std::optional<uw::Result<uw::UserWorkerResponse>> next;
    // The uid every name resolves to.
    std::uint32_t uid = ::geteuid();
    // What `write_start` does at the temporary path before it answers `write_ready`.
    std::function<void(const fs::path&)> make = [](const fs::path& temporary) {
        test_support::write_file(temporary, "");
    };
    // The directory whose identity `write_start` reports, in place of the one it looked at.
    std::optional<fs::path> reported;
    // A directory of mode 0 that is open (0700) only while a worker runs.
    std::optional<fs::path> shut;

private:
    struct Reach {
        explicit Reach(const std::optional<fs::path>& at) : at_(at) {
            if (at_) ::chmod(at_->c_str(), 0700);
        }
        ~Reach() {
            if (at_) ::chmod(at_->c_str(), 0);
        }
        const std::optional<fs::path>& at_;
    };
};

// This thread without the capabilities that let root pass any directory's modes, as root is on
// a home on NFS with root_squash: a directory of mode 0 keeps it out, as it keeps out its owner.
// Restored when it goes; nothing changes for an ordinary account.
class WithoutDacOverride {
public:
    WithoutDacOverride() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, lowered);
    }
    ~WithoutDacOverride() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

struct Table {
    WorkerUploadTable::Clock::time_point now = WorkerUploadTable::Clock::now();
    WorkerUploadTable table{[this] { return now; }};
    FakeWorkers workers;
    TempDir dir;
    const base::Uuid owner = base::Uuid::new_v4();

    std::string target(const std::string& name) const { return (dir / name).string(); }
    WorkerUploadTable::Outcome<base::Uuid> start(const std::string& name, std::uint64_t size,
                                                 const std::string& user = "ann",
                                                 const base::Uuid* as = nullptr) {
        return table.start(workers.run(), as ? *as : owner, target(name), size, false, user);
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

const std::vector<std::uint8_t> kFive{1, 2, 3, 4, 5};

TEST(WorkerUploads, StartChunkFinishGoThroughTheWorkerWithTheRecordedPaths) {
    Table t;
    auto id = t.start("f", 5);
    ASSERT_TRUE(id);
    const std::string temporary = t.target(".quorvane-upload-" + id->to_string());
    EXPECT_TRUE(fs::exists(temporary));
    auto next = t.table.chunk(t.workers.run(), t.owner, *id, 0, kFive, "ann");
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 5U);
    auto finished = t.table.finish(t.workers.run(), t.owner, *id, "ann");
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->path, t.target("f"));
    EXPECT_EQ(finished->size, 5U);
    EXPECT_EQ(t.table.size(), 0U);

    ASSERT_EQ(t.workers.calls.size(), 3U);
    const auto& start = std::get<uw::request::WriteStart>(t.workers.calls[0].request);
    EXPECT_EQ(start.target_path, t.target("f"));
    EXPECT_EQ(start.temporary_path, temporary);
    const auto& chunk = std::get<uw::request::WriteChunk>(t.workers.calls[1].request);
    EXPECT_EQ(chunk.temporary_path, temporary);
    EXPECT_EQ(chunk.data, "AQIDBAU=");
    const auto& finish = std::get<uw::request::WriteFinish>(t.workers.calls[2].request);
    EXPECT_EQ(finish.expected_size, 5U);
    EXPECT_EQ(finish.temporary_path, temporary);
    for (const auto& call : t.workers.calls) EXPECT_EQ(call.user, "ann");
    // Discarding the finished record removed what was left at the temporary name.
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(WorkerUploads, StartRefusesBadPathsAndUsersBeforeAnyWorker) {
    Table t;
    const struct {
        const char* path;
        const char* user;
        Code code;
    } cases[] = {
        {"/", "ann", Code::Invalid},        {"//.", "ann", Code::Invalid},
        {"relative", "ann", Code::Invalid}, {"/a/../b", "ann", Code::Invalid},
        {"/tmp/x", "ghost", Code::Failed},  // an unknown user, where a listing says not_found
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto id = t.table.start(t.workers.run(), t.owner, c.path, 1, false, c.user);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), c.code);
    }
    EXPECT_TRUE(t.workers.calls.empty());
}

// The helper looks at nothing before the worker: the worker's look at the parent, with the
// user's rights, is the start's answer, so what root could see there does not show through.
TEST(WorkerUploads, TheWorkersLookAtTheParentIsTheStartsAnswer) {
    using enum uw::UserWorkerFailureCode;
    Table t;
    test_support::write_file(t.dir / "file", "");
    fs::create_directory(t.dir / "present");
    const struct {
        const char* name;
        std::string path;
        std::optional<uw::UserWorkerFailureCode> worker_says;
        Code code;
    } cases[] = {
        {"a missing parent", "/nonexistent-parent/x", std::nullopt, Code::NotFound},
        {"a parent that is a file", t.target("file/x"), std::nullopt, Code::Invalid},
        // Below a directory the user may not enter, a missing parent and a present one are
        // alike, where root would tell them apart.
        {"a missing parent the user may not reach", t.target("missing/x"), Forbidden,
         Code::Forbidden},
        {"a present parent the user may not reach", t.target("present/x"), Forbidden,
         Code::Forbidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.worker_says)
            t.workers.next = uw::UserWorkerResponse{FakeWorkers::refused(*c.worker_says)};
        auto id = t.table.start(t.workers.run(), t.owner, c.path, 1, false, "ann");
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), c.code);
    }
    EXPECT_EQ(t.workers.calls.size(), std::size(cases));
    EXPECT_EQ(t.table.size(), 0U);
    EXPECT_EQ(t.temporaries().size(), 2U);  // "file" and "present": nothing was made
}

TEST(WorkerUploads, FourUploadsAcrossUsersFillTheTableUntilOneIsIdle600Seconds) {
    Table t;
    std::vector<base::Uuid> ids;
    const char* users[] = {"ann", "bob", "ann", "cid"};
    for (int i = 0; i < 4; ++i) {
        auto id = t.start("f" + std::to_string(i), 1, users[i]);
        ASSERT_TRUE(id);
        ids.push_back(*id);
        t.now += 1s;
    }
    auto fifth = t.start("f4", 1, "dan");
    ASSERT_FALSE(fifth);
    EXPECT_EQ(fifth.error(), Code::Capacity);
    // The limit comes before any look at the parent, a missing one included.
    EXPECT_EQ(
        t.table.start(t.workers.run(), t.owner, "/nonexistent-parent/x", 1, false, "dan").error(),
        Code::Capacity);
    EXPECT_EQ(t.workers.calls.size(), 4U);  // refused before a worker ran

    // The first upload was last used 599 s ago at most: still there.
    t.now += 595s;
    EXPECT_EQ(t.start("f4", 1, "dan").error(), Code::Capacity);
    EXPECT_TRUE(t.table.holds_work(t.now, t.workers.run()));
    // 600 whole seconds: pruned, its temporary file removed by the helper, room for one more.
    t.now += 1s;
    const auto first_temporary = ".quorvane-upload-" + ids[0].to_string();
    EXPECT_TRUE(fs::exists(t.dir / first_temporary));
    auto again = t.start("f4", 1, "dan");
    ASSERT_TRUE(again);
    EXPECT_FALSE(fs::exists(t.dir / first_temporary));
    EXPECT_EQ(t.table.size(), 4U);
    // A record whose instant lies ahead is kept.
    t.now -= 10s;
    EXPECT_TRUE(t.table.holds_work(t.now, t.workers.run()));
    EXPECT_EQ(t.table.size(), 4U);
}

TEST(WorkerUploads, ChunksAndFinishesAreCheckedAgainstTheRecordFirst) {
    Table t;
    auto id = t.start("f", 6);
    ASSERT_TRUE(id);
    const auto stranger = base::Uuid::new_v4();
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t> too_big(32'769, 1);
    const std::vector<std::uint8_t> seven(7, 1);
    const struct {
        const char* name;
        base::Uuid owner;
        base::Uuid upload;
        std::uint64_t offset;
        const std::vector<std::uint8_t>* data;
        const char* user;
        Code code;
    } cases[] = {
        {"unknown id", t.owner, base::Uuid::new_v4(), 0, &kFive, "ann", Code::NotFound},
        {"another credential", stranger, *id, 0, &kFive, "ann", Code::Forbidden},
        {"another user", t.owner, *id, 0, &kFive, "bob", Code::Forbidden},
        {"a user differing in case", t.owner, *id, 0, &kFive, "Ann", Code::Forbidden},
        {"an offset ahead", t.owner, *id, 1, &kFive, "ann", Code::Invalid},
        {"an empty chunk", t.owner, *id, 0, &empty, "ann", Code::Invalid},
        {"32,769 bytes", t.owner, *id, 0, &too_big, "ann", Code::Invalid},
        {"past the expected size", t.owner, *id, 0, &seven, "ann", Code::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = t.table.chunk(t.workers.run(), c.owner, c.upload, c.offset, *c.data, c.user);
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error(), c.code);
    }
    EXPECT_EQ(t.table.finish(t.workers.run(), t.owner, *id, "ann").error(), Code::Invalid);
    EXPECT_EQ(t.table.finish(t.workers.run(), stranger, *id, "ann").error(), Code::Forbidden);
    EXPECT_EQ(t.table.finish(t.workers.run(), t.owner, *id, "bob").error(), Code::Forbidden);
    EXPECT_EQ(t.workers.calls.size(), 1U);  // only the start reached a worker

    // A chunk that ends exactly at the expected size is taken.
    EXPECT_TRUE(t.table.chunk(t.workers.run(), t.owner, *id, 0, kFive, "ann"));
    EXPECT_TRUE(
        t.table.chunk(t.workers.run(), t.owner, *id, 5, std::vector<std::uint8_t>{9}, "ann"));
}

TEST(WorkerUploads, WorkerAnswersOtherThanTheExpectedOneLeaveTheRecordAsItWas) {
    Table t;
    auto id = t.start("f", 10);
    ASSERT_TRUE(id);
    const struct {
        const char* name;
        uw::Result<uw::UserWorkerResponse> answer;
        Code code;
    } cases[] = {
        {"a wrong next offset", uw::UserWorkerResponse{uw::response::WriteAccepted{4}},
         Code::Invalid},
        {"a refusal keeps its code",
         uw::UserWorkerResponse{uw::response::Failure{uw::UserWorkerFailureCode::Forbidden}},
         Code::Forbidden},
        {"another answer", uw::UserWorkerResponse{uw::response::WriteReady{}}, Code::Failed},
        {"a worker that failed", uw::UserWorkerErrorKind::WorkerFailed, Code::Failed},
        {"an answer that did not decode",
         uw::UserWorkerError{uw::UserWorkerErrorKind::Json, Cause::text("x")}, Code::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.workers.next = c.answer;
        auto next = t.table.chunk(t.workers.run(), t.owner, *id, 0, kFive, "ann");
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error(), c.code);
    }
    // Written is still 0: the chunk at 0 is the one taken now.
    auto next = t.table.chunk(t.workers.run(), t.owner, *id, 0, kFive, "ann");
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 5U);
    // A chunk for an unknown user fails before its worker.
    const auto calls = t.workers.calls.size();
    EXPECT_EQ(t.table.chunk(t.workers.run(), t.owner, *id, 5, kFive, "ghost").error(),
              Code::Forbidden);
    EXPECT_EQ(t.workers.calls.size(), calls);
}

TEST(WorkerUploads, ARefusedFinishKeepsTheUploadSoItCanBeSentAgain) {
    Table t;
    auto id = t.start("f", 5);
    ASSERT_TRUE(id);
    ASSERT_TRUE(t.table.chunk(t.workers.run(), t.owner, *id, 0, kFive, "ann"));
    t.workers.next =
        uw::UserWorkerResponse{uw::response::Failure{uw::UserWorkerFailureCode::AlreadyExists}};
    EXPECT_EQ(t.table.finish(t.workers.run(), t.owner, *id, "ann").error(), Code::AlreadyExists);
    EXPECT_EQ(t.table.size(), 1U);
    EXPECT_TRUE(fs::exists(t.dir / (".quorvane-upload-" + id->to_string())));
    auto finished = t.table.finish(t.workers.run(), t.owner, *id, "ann");
    ASSERT_TRUE(finished);
    EXPECT_EQ(t.table.size(), 0U);
    EXPECT_EQ(t.table.finish(t.workers.run(), t.owner, *id, "ann").error(), Code::NotFound);
}

TEST(WorkerUploads, ARefusedStartRecordsNothingAndRemovesNothing) {
    Table t;
    // A worker that refuses: whatever stands at the name is not the helper's to remove.
    t.workers.next =
        uw::UserWorkerResponse{uw::response::Failure{uw::UserWorkerFailureCode::AlreadyExists}};
    test_support::write_file(t.dir / "f", "old");
    auto id = t.start("f", 5);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), Code::AlreadyExists);
    EXPECT_EQ(t.table.size(), 0U);
    EXPECT_EQ(t.temporaries(), std::vector<std::string>{"f"});
    EXPECT_FALSE(t.table.holds_work(t.now, t.workers.run()));
}

TEST(WorkerUploads, TheTableRemovesItsTemporaryFilesWhenItGoes) {
    TempDir dir;
    TempDir outside;
    test_support::write_file(outside / "keep", "k");
    FakeWorkers workers;
    auto table = std::make_unique<WorkerUploadTable>();
    auto id =
        table->start(workers.run(), base::Uuid::new_v4(), (dir / "f").string(), 5, false, "ann");
    ASSERT_TRUE(id);
    const auto temporary = dir / (".quorvane-upload-" + id->to_string());
    // A link the user put in place of the file goes as a link; what it points at stays.
    fs::remove(temporary);
    fs::create_symlink(outside / "keep", temporary);
    table.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

// The worker answers `write_ready`, but the directory the helper opens is not the one the worker
// named, or what stands at the name there is not a file the user made: the start fails, keeps no
// record and removes nothing as root. A worker as the user is asked to remove the name at the
// recorded path, in the directory the start's worker reported only.
TEST(WorkerUploads, AStartWhoseNameIsNotTheUsersFileInTheHeldDirectoryFails) {
    const struct {
        const char* name;
        std::function<void(Table&, const fs::path& temporary)> make;
        bool leaves_an_entry;
    } cases[] = {
        {"nothing at the name", [](Table&, const fs::path&) {}, false},
        // A worker that names another directory than the one it used, where a file of the same
        // name stands: the helper holds neither, and the removal it asks for, at the recorded
        // path with the reported identity, matches neither.
        {"a worker reporting another directory than the one it used",
         [](Table& t, const fs::path& temporary) {
             test_support::write_file(temporary, "");
             fs::create_directory(t.dir / "other");
             test_support::write_file(t.dir / "other" / temporary.filename(), "not the upload's");
             t.workers.reported = t.dir / "other";
         },
         true},
        {"a link at the name",
         [](Table& t, const fs::path& temporary) {
             test_support::write_file(t.dir / "keep", "k");
             fs::create_symlink(t.dir / "keep", temporary);
         },
         true},
        {"a directory at the name",
         [](Table&, const fs::path& temporary) { fs::create_directory(temporary); }, true},
        // The user swaps the directory for a link once the worker made the name: a file at the
        // same name behind the link is not in the directory the worker used.
        {"the directory swapped for a link after the name was made",
         [](Table& t, const fs::path& temporary) {
             test_support::write_file(temporary, "");
             fs::rename(t.dir / "d", t.dir / "d.moved");
             fs::create_directory(t.dir / "elsewhere");
             fs::create_directory_symlink(t.dir / "elsewhere", t.dir / "d");
             test_support::write_file(temporary, "");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        fs::create_directory(t.dir / "d");
        t.workers.make = [&](const fs::path& temporary) { c.make(t, temporary); };
        auto id = t.start("d/f", 5);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), Code::Failed);
        EXPECT_EQ(t.table.size(), 0U);
        EXPECT_FALSE(t.table.holds_work(t.now, t.workers.run()));
        ASSERT_EQ(t.workers.calls.size(), 2U);
        const fs::path temporary =
            std::get<uw::request::WriteStart>(t.workers.calls[0].request).temporary_path;
        const auto discards = t.workers.sent<uw::request::WriteDiscard>();
        ASSERT_EQ(discards.size(), 1U);
        EXPECT_EQ(discards[0].temporary_path, temporary.string());
        EXPECT_EQ(t.workers.calls[1].user, "ann");
        EXPECT_EQ(fs::exists(fs::symlink_status(temporary)), c.leaves_an_entry);
        if (fs::exists(t.dir / "other")) {
            EXPECT_TRUE(fs::exists(t.dir / "other" / temporary.filename()));
        }
    }
}

// Root cannot open the target's directory, which the user's worker can (a home on NFS with
// root_squash, a FUSE mount without allow_root): the upload goes on without root's hold. When it
// is dropped, a worker as the user removes its temporary file, at the recorded path and in the
// directory of the identity the start's worker reported; a finished upload needs none.
TEST(WorkerUploads, WhereRootCannotOpenTheDirectoryTheUsersWorkerRemovesWhatIsDropped) {
    enum class End { PrunedByAStart, PrunedByTheIdleTest, Finished };
    const struct {
        const char* name;
        End end;
        bool reports_another_directory;
    } cases[] = {
        {"pruned by a start", End::PrunedByAStart, false},
        {"pruned by the idle test", End::PrunedByTheIdleTest, false},
        {"finished", End::Finished, false},
        // The worker names another directory of the user's holding a file of the same name:
        // the removal goes to the recorded path with that identity, which matches neither.
        {"a worker reporting another directory than the one it used", End::PrunedByTheIdleTest,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        const fs::path locked = t.dir / "locked";
        fs::create_directories(locked / "d");
        struct stat directory {};
        ASSERT_EQ(::stat((locked / "d").c_str(), &directory), 0);
        if (c.reports_another_directory) t.workers.reported = t.dir.path();
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        t.workers.shut = locked;
        std::string name;
        {
            const WithoutDacOverride squashed;
            auto id = t.start("locked/d/f", 5);
            ASSERT_TRUE(id);
            name = ".quorvane-upload-" + id->to_string();
            if (c.reports_another_directory) test_support::write_file(t.dir / name, "keep");
            ASSERT_TRUE(t.table.chunk(t.workers.run(), t.owner, *id, 0, kFive, "ann"));
            switch (c.end) {
            case End::PrunedByAStart:
                t.now += kWorkerUploadIdleLimit;
                ASSERT_TRUE(t.start("locked/d/g", 5));
                break;
            case End::PrunedByTheIdleTest:
                t.now += kWorkerUploadIdleLimit;
                EXPECT_FALSE(t.table.holds_work(t.now, t.workers.run()));
                break;
            case End::Finished:
                ASSERT_TRUE(t.table.finish(t.workers.run(), t.owner, *id, "ann"));
                break;
            }
        }
        t.workers.shut.reset();
        ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
        const auto discards = t.workers.sent<uw::request::WriteDiscard>();
        if (c.end == End::Finished) {
            EXPECT_TRUE(discards.empty());
            EXPECT_EQ(t.table.size(), 0U);
            continue;
        }
        ASSERT_EQ(discards.size(), 1U);
        EXPECT_EQ(discards[0].temporary_path, (locked / "d" / name).string());
        if (c.reports_another_directory) {
            EXPECT_TRUE(fs::exists(locked / "d" / name));
            EXPECT_TRUE(fs::exists(t.dir / name));
        } else {
            EXPECT_EQ(discards[0].directory_device, directory.st_dev);
            EXPECT_EQ(discards[0].directory_inode, directory.st_ino);
            EXPECT_FALSE(fs::exists(locked / "d" / name));
        }
    }
}

// On a file system with fixed owners (vfat with `umask=000`, say) the user's file belongs to
// someone else: it is kept, except in a sticky directory, where the helper's later removal of
// another's file would do what the user may not.
TEST(WorkerUploads, AFileOfAnotherOwnerIsKeptOutsideStickyDirectories) {
    const uid_t self = ::geteuid();
    const struct {
        const char* name;
        bool sticky;
        bool users_file;
        bool users_directory;
        bool kept;
    } cases[] = {
        {"another's file in a plain directory", false, false, false, true},
        {"another's file in a sticky directory", true, false, false, false},
        {"the user's file in a sticky directory", true, true, false, true},
        {"another's file in the user's sticky directory", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table t;
        const fs::path d = t.dir / "d";
        fs::create_directory(d);
        ASSERT_EQ(::chmod(d.c_str(), c.sticky ? 01777 : 0777), 0);
        // Files are made by this process: the user is this account when the file is the
        // user's, another otherwise; the directory is the user's, or another's.
        t.workers.uid = c.users_file ? self : self + 1;
        const uid_t others = c.users_file ? self + 2 : self;
        const uid_t directory_owner = c.users_directory ? t.workers.uid : others;
        if (directory_owner != self) {
            if (self != 0) continue;  // only root gives directories away
            ASSERT_EQ(::chown(d.c_str(), directory_owner, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(::chmod(d.c_str(), c.sticky ? 01777 : 0777), 0);  // chown may clear bits
        }
        auto id = t.start("d/f", 5);
        EXPECT_EQ(id.has_value(), c.kept);
        if (!id) {
            EXPECT_EQ(id.error(), Code::Failed);
        }
        EXPECT_EQ(t.table.size(), c.kept ? 1U : 0U);
    }
}

// After the start the user puts a link to another directory in place of the target's: every
// discard removes the temporary name in the directory it was made in, and nothing at the same
// name behind the link.
TEST(WorkerUploads, EveryDiscardRemovesTheNameInItsDirectoryNeverBehindALink) {
    enum class Discard { Pruned, Finished, TableDestroyed };
    const struct {
        const char* name;
        Discard discard;
    } cases[] = {
        {"pruned", Discard::Pruned},
        {"finished", Discard::Finished},
        {"the table destroyed", Discard::TableDestroyed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeWorkers workers;
        auto now = WorkerUploadTable::Clock::now();
        auto table = std::make_unique<WorkerUploadTable>([&now] { return now; });
        const auto owner = base::Uuid::new_v4();
        fs::create_directory(dir / "d");
        auto id = table->start(workers.run(), owner, (dir / "d" / "f").string(), 5, false, "ann");
        ASSERT_TRUE(id);
        const std::string name = ".quorvane-upload-" + id->to_string();
        ASSERT_TRUE(fs::exists(dir / "d" / name));

        fs::rename(dir / "d", dir / "d.moved");
        fs::create_directory(dir / "elsewhere");
        test_support::write_file(dir / "elsewhere" / name, "not the upload's");
        fs::create_directory_symlink(dir / "elsewhere", dir / "d");

        switch (c.discard) {
        case Discard::Pruned:
            now += kWorkerUploadIdleLimit;
            EXPECT_FALSE(table->holds_work(now, workers.run()));
            break;
        case Discard::Finished:
            ASSERT_TRUE(table->chunk(workers.run(), owner, *id, 0, kFive, "ann"));
            ASSERT_TRUE(table->finish(workers.run(), owner, *id, "ann"));
            break;
        case Discard::TableDestroyed: table.reset(); break;
        }
        EXPECT_TRUE(fs::exists(dir / "elsewhere" / name));
        EXPECT_FALSE(fs::exists(dir / "d.moved" / name));
    }
}

}  // namespace
}  // namespace quorvane::root_helper_server
