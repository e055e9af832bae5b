/*
 * Runs package actions through a real PackageJobTable against a fake root helper on a Unix socket.
 * Each flow has the same order: prepare_action returns a confirmation id, confirm_action turns it
 * into a queued job, and the job calls the helper only when the test runs the io_context, so the
 * states before and after can be checked apart. Time comes from a clock the test moves by hand,
 * which lets expiry be checked to the nanosecond. The fake helper answers on its own thread and
 * shares the requests it recorded under a mutex.
 */
#include "core/package_jobs/package_job_table.hpp"
#include "core/root_helper/package_action_call.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::package_jobs {
namespace {

using payloads::PackageActionKind;
using payloads::PackageActionPayload;
using payloads::PackageJobStatus;
using Kind = PackageActionErrorKind;

// A wall clock that moves only when the test sets it.
class TestClock final : public base::Clock {
public:
    base::DateTime utc_now() const override { return utc; }
    // Stays at the steady clock's epoch, so anything measured with it sees no time pass here.
    std::chrono::steady_clock::time_point steady_now() const override { return {}; }
    // Carries whole seconds out of the nanosecond sum. From 500 ns, advancing by 59'999'999'999
    // gives a total of 60'000'000'499, which becomes 60 seconds and 499 ns, one nanosecond short
    // of a full minute after the start.
    void advance_ns(std::int64_t ns) {
        std::int64_t total = utc.subsecond_nanoseconds() + ns;
        std::int64_t seconds = utc.unix_seconds();
        seconds += total / 1'000'000'000;
        total %= 1'000'000'000;
        // Integer division truncates toward zero, so a step back can leave a negative remainder
        // that must borrow a second: 500 - 600 = -100 becomes 999'999'900 ns in the second before.
        // The comma keeps both changes under the one condition.
        if (total < 0) total += 1'000'000'000, --seconds;
        utc = base::DateTime::from_unix(seconds, static_cast<std::uint32_t>(total));
    }
    // Starts at a fraction that is not zero, so an expiry rounded to whole seconds would show up
    // in the tests.
    base::DateTime utc = base::DateTime::from_unix(1'780'000'000, 500);
};

// A stand-in helper on a local socket: reads one request frame per connection and answers the
// next of its bodies (the last one repeats).
class FakeHelper {
public:
    // Binds and listens before the thread starts, so a client may connect as soon as the
    // constructor returns; the connection waits in the backlog until serve accepts it. The list of
    // answers must not be empty.
    explicit FakeHelper(std::vector<std::string> answers) : answers_(std::move(answers)) {
        socket_path_ = dir_.path() / "helper.sock";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; with the struct zeroed above, the
        // path stays terminated.
        std::strncpy(address.sun_path, socket_path_.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  0);
        EXPECT_EQ(::listen(listener_, 16), 0);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes the thread from accept4, which then fails and lets serve
    // return.
    ~FakeHelper() {
        ::shutdown(listener_, SHUT_RDWR);
        // The join comes before the close, so the descriptor number cannot be reused while the
        // thread may still pass it to accept4.
        thread_.join();
        ::close(listener_);
    }
    // The thread holds this object's address and the listener has one owner, so a copy would make
    // no sense.
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }
    // Returns a copy made under the lock, because serve may append from its own thread at the same
    // time.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Loops because a read on a stream socket may return fewer bytes than asked for. End of stream
    // or an error before the full size gives false, and the buffer is then only partly filled.
    static bool read_exact(int fd, char* into, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, into + done, size - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Handles connections one after another until accept4 fails. The answer is chosen by the
    // connection's number, and it is sent even when no full request could be read, so a broken
    // request uses up an answer too.
    void serve() {
        for (std::size_t served = 0;; ++served) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            unsigned char head[4];
            std::string body;
            if (read_exact(fd, reinterpret_cast<char*>(head), 4)) {
                // The length prefix is big-endian: the bytes 0, 0, 1, 2 mean 1 * 256 + 2 = 258.
                // The bytes are widened to size_t before the large shifts, so a high first byte
                // does not run into the sign bit of an int.
                const std::size_t size = (std::size_t{head[0]} << 24) |
                                         (std::size_t{head[1]} << 16) |
                                         (std::size_t{head[2]} << 8) | head[3];
                body.resize(size);
                if (read_exact(fd, body.data(), size)) {
                    // The request is recorded before the answer is written, so a client that has
                    // its answer can count on requests() already holding the request.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(body);
                }
            }
            // Clamps to the last answer: with two answers, connections 0, 1, 2 and 3 get answers
            // 0, 1, 1 and 1. An empty list would make size() - 1 wrap around, hence the
            // constructor's precondition.
            const std::string& answer = answers_[std::min(served, answers_.size() - 1)];
            std::string frame(4, '\0');
            // Writes the length most significant byte first, the mirror of the read above: the
            // shifts are 24, 16, 8 and 0, so 258 becomes 0, 0, 1, 2.
            for (int i = 0; i < 4; ++i) {
                frame[static_cast<std::size_t>(i)] =
                    static_cast<char>((answer.size() >> (8 * (3 - i))) & 0xFFU);
            }
            frame += answer;
            static_cast<void>(::write(fd, frame.data(), frame.size()));
            ::close(fd);
        }
    }

    test_support::TempDir dir_;
    std::filesystem::path socket_path_;
    std::vector<std::string> answers_;
    int listener_ = -1;
    // Started in the constructor's body rather than its initializer list, because mutex_ and
    // requests_ are declared later and would not exist yet when the thread first used them.
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// In the raw string the \n is two characters, a JSON escape; the decoded output ends in a real
// line feed, which is what the first test expects.
constexpr std::string_view kSucceeded =
    R"({"result":"package_execution","payload":{"succeeded":true,"output":"Complete!\n"}})";

// One table with its clock, its executor and two credentials. The table's callback holds this
// object's address, so a Jobs must stay where it was built for as long as a job may run.
struct Jobs {
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // The helper socket the last confirm named; the daemon's call goes to it when a job runs.
    std::filesystem::path named_socket;
    // Needs clock declared above it, since members are initialized in order. The callback reads
    // named_socket when a job runs, not when the table is built.
    std::shared_ptr<PackageJobTable> table =
        std::make_shared<PackageJobTable>(clock, [this](PackageActionPayload request) {
            return root_helper::package_action_call(named_socket)(std::move(request));
        });
    // No thread runs this context, so a confirmed job stays queued until a test calls run().
    boost::asio::io_context io;
    base::Uuid alice = base::Uuid::new_v4();
    base::Uuid bob = base::Uuid::new_v4();

    // Stores the socket before asking, so even a refused confirm replaces it, and a job still
    // queued would then call the new one.
    Result<base::Uuid> confirm(const base::Uuid& who, const base::Uuid& confirmation,
                               const std::filesystem::path& socket) {
        named_socket = socket;
        return confirm_action(table, who, confirmation, io.get_executor());
    }
    // Prepares and confirms for `who`, then runs the job to its end.
    base::Uuid run_one(const base::Uuid& who, const std::filesystem::path& socket,
                       PackageActionPayload request = {PackageActionKind::Install, "qv-a"}) {
        auto prepared = prepare_action(*table, who, request);
        EXPECT_TRUE(prepared);
        auto job = confirm(who, prepared->confirmation_id, socket);
        EXPECT_TRUE(job);
        // Once run() has used up its work the context counts as stopped, and a second run() would
        // return at once without the job. The restart lets one Jobs run many jobs in turn.
        io.restart();
        io.run();
        return *job;
    }
};

TEST(PackageJobs, APreparedActionRunsOnceConfirmedAndIsFollowedToItsEnd) {
    FakeHelper helper({std::string(kSucceeded)});
    Jobs jobs;
    auto prepared = prepare_action(*jobs.table, jobs.alice, {PackageActionKind::Install, "qv-a"});
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->action, PackageActionKind::Install);
    EXPECT_EQ(prepared->package, "qv-a");
    // The clock has not moved since the preparation, so this pins the lifetime at exactly 60
    // seconds, with the 500 ns fraction kept.
    EXPECT_EQ(prepared->expires_at.unix_seconds(), jobs.clock->utc.unix_seconds() + 60);
    EXPECT_EQ(prepared->expires_at.subsecond_nanoseconds(), 500U);

    // Separates the time of confirmation from the time of preparation, so the check of started_at
    // can tell the two apart.
    jobs.clock->advance_ns(1'000'000'000);
    const auto confirmed_at = jobs.clock->utc;
    auto job_id = jobs.confirm(jobs.alice, prepared->confirmation_id, helper.socket_path());
    ASSERT_TRUE(job_id);
    auto queued = query_job(*jobs.table, jobs.alice, *job_id);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->status, PackageJobStatus::Queued);
    // A job counts as started from its confirmation, even while it is still queued.
    EXPECT_EQ(queued->started_at, confirmed_at);
    EXPECT_FALSE(queued->finished_at);
    EXPECT_FALSE(queued->output);
    EXPECT_TRUE(helper.requests().empty());  // nothing ran before the task did

    // Moves the clock between queueing and running, so finished_at has to come from the run while
    // started_at stays at the confirmation.
    jobs.clock->advance_ns(5'000'000'000);
    jobs.io.run();
    auto done = query_job(*jobs.table, jobs.alice, *job_id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, PackageJobStatus::Succeeded);
    EXPECT_EQ(done->started_at, confirmed_at);
    EXPECT_EQ(done->finished_at, jobs.clock->utc);
    EXPECT_EQ(done->output, "Complete!\n");
    // Compares the whole list, so it fixes both the exact JSON sent and that the helper was called
    // once.
    EXPECT_EQ(
        helper.requests(),
        std::vector<std::string>{
            R"({"operation":"package_action","request":{"action":"install","package":"qv-a"}})"});
}

// Each row gives the helper one raw answer and names the status and output the job should end
// with. An empty output on success is stored as no output at all, while each failure here carries
// text.
TEST(PackageJobs, TheHelpersAnswerBecomesTheJobsStatusAndOutput) {
    const struct {
        const char* name;
        std::string answer;
        PackageJobStatus status;
        std::optional<std::string> output;  // a prefix for the client errors
    } cases[] = {
        {"dnf succeeded without output",
         R"({"result":"package_execution","payload":{"succeeded":true,"output":""}})",
         PackageJobStatus::Succeeded, std::nullopt},
        {"dnf failed",
         R"({"result":"package_execution","payload":{"succeeded":false,"output":"Error: no"}})",
         PackageJobStatus::Failed, "Error: no"},
        {"failure not_found", R"({"result":"failure","code":"not_found"})",
         PackageJobStatus::Failed, "root terminal session was not found"},
        {"failure failed", R"({"result":"failure","code":"failed"})", PackageJobStatus::Failed,
         "root helper operation failed"},
        {"another answer", R"({"result":"closed"})", PackageJobStatus::Failed,
         "root helper operation failed"},
        {"a payload that is not a record", R"({"result":"package_execution","payload":"x"})",
         PackageJobStatus::Failed, "root helper response could not be decoded"},
    };
    // Each case gets its own helper and table, so no earlier answer or job can affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper helper({c.answer});
        Jobs jobs;
        const auto id = jobs.run_one(jobs.alice, helper.socket_path());
        auto job = query_job(*jobs.table, jobs.alice, id);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->status, c.status);
        EXPECT_TRUE(job->finished_at);
        // Both sides must agree on whether there is output before the text is compared, since the
        // check below dereferences the job's output.
        ASSERT_EQ(job->output.has_value(), c.output.has_value());
        if (c.output) {
            EXPECT_TRUE(job->output->starts_with(*c.output)) << *job->output;
        }
    }

    // Nothing listens on this path, so the call itself fails. The job still ends as failed with a
    // message; only its fixed beginning is compared.
    Jobs down;
    test_support::TempDir nowhere;
    const auto id = down.run_one(down.alice, nowhere.path() / "missing.sock");
    auto job = query_job(*down.table, down.alice, id);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->status, PackageJobStatus::Failed);
    EXPECT_TRUE(job->output.value_or("").starts_with("root helper is unavailable: "))
        << job->output.value_or("");
}

// The expiry instant itself is already too late: a confirmation 1 ns before it is accepted, and
// one with 0 ns left is refused.
TEST(PackageJobs, AConfirmationLapsesAtItsExpiry) {
    for (const std::int64_t before_expiry_ns : {1, 0}) {
        SCOPED_TRACE(before_expiry_ns);
        FakeHelper helper({std::string(kSucceeded)});
        Jobs jobs;
        auto prepared = prepare_action(*jobs.table, jobs.alice, {PackageActionKind::UpdateAll, {}});
        ASSERT_TRUE(prepared);
        EXPECT_FALSE(prepared->package);
        jobs.clock->advance_ns(60'000'000'000 - before_expiry_ns);
        auto job = jobs.confirm(jobs.alice, prepared->confirmation_id, helper.socket_path());
        if (before_expiry_ns == 1) {
            EXPECT_TRUE(job);
        } else {
            ASSERT_FALSE(job);
            EXPECT_EQ(job.error().kind(), Kind::ConfirmationExpired);
        }
    }
}

// The limit is shared by all credentials: alice and bob hold eight each, and bob's ninth is
// refused as the seventeenth overall. The clock stands still during the loop, so one step of 60
// seconds expires all sixteen together.
TEST(PackageJobs, SixteenConfirmationsMayWaitAndExpiredOnesDoNotCount) {
    Jobs jobs;
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        const auto& who = i % 2 == 0 ? jobs.alice : jobs.bob;
        EXPECT_TRUE(prepare_action(*jobs.table, who, {PackageActionKind::Remove, "qv-a"}));
    }
    auto seventeenth = prepare_action(*jobs.table, jobs.bob, {PackageActionKind::Remove, "qv-a"});
    ASSERT_FALSE(seventeenth);
    EXPECT_EQ(seventeenth.error().kind(), Kind::Busy);
    jobs.clock->advance_ns(60'000'000'000);
    EXPECT_TRUE(prepare_action(*jobs.table, jobs.bob, {PackageActionKind::Remove, "qv-a"}));
}

TEST(PackageJobs, OneJobAtATimeAndARefusedConfirmationStaysPending) {
    FakeHelper helper({std::string(kSucceeded)});
    Jobs jobs;
    auto first = prepare_action(*jobs.table, jobs.alice, {PackageActionKind::Install, "qv-a"});
    auto second = prepare_action(*jobs.table, jobs.bob, {PackageActionKind::Install, "qv-b"});
    ASSERT_TRUE(first && second);
    auto job = jobs.confirm(jobs.alice, first->confirmation_id, helper.socket_path());
    ASSERT_TRUE(job);
    // Queued: every prepare and confirm is refused, whoever asks.
    auto busy_prepare = prepare_action(*jobs.table, jobs.bob, {PackageActionKind::UpdateAll, {}});
    ASSERT_FALSE(busy_prepare);
    EXPECT_EQ(busy_prepare.error().kind(), Kind::Busy);
    auto busy_confirm = jobs.confirm(jobs.bob, second->confirmation_id, helper.socket_path());
    ASSERT_FALSE(busy_confirm);
    EXPECT_EQ(busy_confirm.error().kind(), Kind::Busy);
    // Even a used confirmation meets the busy test first.
    auto again_busy = jobs.confirm(jobs.alice, first->confirmation_id, helper.socket_path());
    ASSERT_FALSE(again_busy);
    EXPECT_EQ(again_busy.error().kind(), Kind::Busy);

    // Finishing the job frees the single slot, so the confirms below get past the busy test.
    jobs.io.run();
    // With no job in the way, a used confirmation gives the same error as an expired one.
    auto twice = jobs.confirm(jobs.alice, first->confirmation_id, helper.socket_path());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().kind(), Kind::ConfirmationExpired);
    // Bob's confirmation was refused as busy earlier, and succeeding now shows that the refusal
    // did not use it up. This job is only queued, since the context is not run again.
    EXPECT_TRUE(jobs.confirm(jobs.bob, second->confirmation_id, helper.socket_path()));
}

// Bob's attempt on alice's confirmation looks like an expired one and leaves it usable, as her own
// confirm right after shows.
TEST(PackageJobs, ConfirmationsAndJobsBelongToTheirCredential) {
    FakeHelper helper({std::string(kSucceeded)});
    Jobs jobs;
    auto prepared = prepare_action(*jobs.table, jobs.alice, {PackageActionKind::Install, "qv-a"});
    ASSERT_TRUE(prepared);
    auto foreign = jobs.confirm(jobs.bob, prepared->confirmation_id, helper.socket_path());
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind(), Kind::ConfirmationExpired);
    auto job = jobs.confirm(jobs.alice, prepared->confirmation_id, helper.socket_path());
    ASSERT_TRUE(job);
    jobs.io.run();
    // Another credential's job and an id that never existed give the same error, so the answer
    // does not reveal that the job exists.
    for (const auto& [who, id] :
         {std::pair{jobs.bob, *job}, std::pair{jobs.alice, base::Uuid::new_v4()}}) {
        auto found = query_job(*jobs.table, who, id);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind(), Kind::JobNotFound);
    }
    EXPECT_TRUE(query_job(*jobs.table, jobs.alice, *job));
}

// The table keeps sixteen finished jobs. Each run ends before the next begins, and the clock never
// moves, so the earliest job can be told only by order and not by its times.
TEST(PackageJobs, TheSeventeenthFinishedJobEvictsTheEarliest) {
    FakeHelper helper({std::string(kSucceeded)});
    Jobs jobs;
    std::vector<base::Uuid> ids;
    for (int i = 0; i < 17; ++i) ids.push_back(jobs.run_one(jobs.alice, helper.socket_path()));
    auto first = query_job(*jobs.table, jobs.alice, ids.front());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), Kind::JobNotFound);
    for (std::size_t i = 1; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(query_job(*jobs.table, jobs.alice, ids[i]));
    }
}

TEST(PackageJobs, RefusesBadActionsAndAnswersUnavailableOnceTheLockIsBroken) {
    Jobs jobs;
    // The first two rows break the rule that an update of everything takes no package and an
    // install needs one. The rest are bad names: a leading dash or dot, an empty name, 129
    // characters, a slash and a blank.
    const PackageActionPayload bad[] = {
        {PackageActionKind::UpdateAll, "bash"}, {PackageActionKind::Install, std::nullopt},
        {PackageActionKind::Install, "-bash"},  {PackageActionKind::Install, ".bash"},
        {PackageActionKind::Install, ""},       {PackageActionKind::Install, std::string(129, 'a')},
        {PackageActionKind::Install, "a/b"},    {PackageActionKind::Install, "a b"},
    };
    for (const auto& request : bad) {
        SCOPED_TRACE(request.package.value_or("(none)"));
        auto prepared = prepare_action(*jobs.table, jobs.alice, request);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().kind(), Kind::InvalidAction);
    }
    // Dash, dot, plus and underscore are all accepted after the first character.
    for (const char* name : {"kernel-devel", "glibc.i686", "gcc-c++", "libstdc++_x"}) {
        EXPECT_TRUE(prepare_action(*jobs.table, jobs.alice, {PackageActionKind::Install, name}))
            << name;
    }
    // Prepared while the lock still works, so the confirm below fails because of the lock and not
    // for want of a valid confirmation.
    auto prepared = prepare_action(*jobs.table, jobs.alice, {PackageActionKind::UpdateAll, {}});
    ASSERT_TRUE(prepared);

    jobs.table->break_lock_for_test();
    auto p = prepare_action(*jobs.table, jobs.alice, {PackageActionKind::UpdateAll, {}});
    auto c = jobs.confirm(jobs.alice, prepared->confirmation_id, "/nonexistent");
    // A random id would normally give JobNotFound, so StateUnavailable shows that the lock is
    // checked before the lookup.
    auto q = query_job(*jobs.table, jobs.alice, base::Uuid::new_v4());
    ASSERT_FALSE(p);
    ASSERT_FALSE(c);
    ASSERT_FALSE(q);
    EXPECT_EQ(p.error().kind(), Kind::StateUnavailable);
    EXPECT_EQ(c.error().kind(), Kind::StateUnavailable);
    EXPECT_EQ(q.error().kind(), Kind::StateUnavailable);
}

}  // namespace
}  // namespace quorvane::package_jobs
