// The query against the real journalctl, pointed at the journal that the ctest fixture made
// (make_test_journal.py) with its --file option; the rest is the production command line.

#include "core/command/process_runner.hpp"
#include "core/logs/query.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/tool_stubs.hpp"

namespace quorvane::logs {
namespace {

namespace cmd = quorvane::command;
using namespace std::chrono_literals;

class RealJournal : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing journal is
    // reported here and not as a query that failed.
    void SetUp() override {
        if (!std::filesystem::exists(QUORVANE_TEST_JOURNAL)) {
            GTEST_FAIL() << "no test journal at " << QUORVANE_TEST_JOURNAL
                         << ": run through ctest, whose fixture makes it";
        }
    }

    static cmd::ProcessRunner runner() {
        return cmd::ProcessRunner(cmd::ProcessRunner::TestSetup{
            .tool_directory = {},
            .leading_args = {
                {cmd::Tool::Journalctl, {std::string("--file=") + QUORVANE_TEST_JOURNAL}}}});
    }

    static Result<payloads::LogsListingPayload> ask(payloads::LogsQueryPayload query) {
        auto r = runner();
        return query_journal(r, query);
    }
};

TEST_F(RealJournal, AnswersTheNewestEntriesFirst) {
    // The last 5 minutes hold the five entries of other.service and 210 of demo.service, so a
    // limit of 8 must give a full listing marked as truncated.
    auto listing = ask({5, 8, std::nullopt, std::nullopt});
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->entries.size(), 8u);
    EXPECT_TRUE(listing->truncated);
    const auto& e = listing->entries;
    for (std::size_t i = 1; i < e.size(); ++i) {
        // The strict comparison relies on these entries having distinct timestamps.
        EXPECT_GT(e[i - 1].timestamp_microseconds, e[i].timestamp_microseconds);
    }
    // The five of other.service, newest first, then the newest of demo.service.
    EXPECT_EQ(e[0].message, "caf\xc3\xa9 \xe2\x98\x83");
    EXPECT_EQ(e[0].identifier, "other");
    EXPECT_EQ(e[1].message, "[no message]");  // 5,000 bytes: journalctl writes null
    EXPECT_EQ(e[1].priority, 3);
    EXPECT_EQ(e[2].message, "[no message]");  // empty
    // A stored priority outside 0 to 7 does not fail the listing; it is reported as 6.
    EXPECT_EQ(e[2].priority, 6);              // "9"
    EXPECT_EQ(e[3].message, "[no message]");  // bytes that are not text
    // A message from process 1 about a unit names that unit in its UNIT field, and journalctl's
    // --unit matches that too. So this entry counts among the five of other.service although its
    // own service is init.scope.
    EXPECT_EQ(e[4].message, "via UNIT");
    EXPECT_EQ(e[4].service, "init.scope");
    EXPECT_EQ(e[4].identifier, "systemd");
    EXPECT_EQ(e[4].process_id, 1u);
    EXPECT_EQ(e[5].message, "demo message 209");
    EXPECT_EQ(e[5].service, "demo.service");
    EXPECT_EQ(e[5].identifier, "demo");
    EXPECT_EQ(e[5].process_id, 1209u);
    EXPECT_EQ(e[5].boot_id, "5e2b8f1c9d0a4b7e8f6a1c3d5e7f9a0b");
}

TEST_F(RealJournal, SelectsByUnitPriorityAndWindow) {
    // The priority counts fit 210 entries that run through 0 to 7 in turn: 26 full rounds and two
    // entries over give 27 of priority 0, and 27 + 27 + 26 + 26 = 106 up to 3. A query that
    // matches nothing succeeds with an empty listing.
    const struct {
        const char* name;
        payloads::LogsQueryPayload query;
        std::size_t count;
        bool truncated;
    } cases[] = {
        {"limit 200 of 210", {5, 200, std::nullopt, "demo.service"}, 200, true},
        {"limit 1", {5, 1, std::nullopt, "demo.service"}, 1, true},
        {"all of a unit", {5, 200, std::nullopt, "other.service"}, 5, false},
        {"priority 0 only", {5, 200, 0, "demo.service"}, 27, false},
        {"priority up to 3", {5, 200, 3, "demo.service"}, 106, false},
        {"older than the window", {60, 200, std::nullopt, "old.service"}, 0, false},
        {"inside a week", {10080, 200, std::nullopt, "old.service"}, 3, false},
        {"a unit without entries", {10080, 10, std::nullopt, "nothing.service"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto listing = ask(c.query);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(listing->entries.size(), c.count);
        EXPECT_EQ(listing->truncated, c.truncated);
        for (const auto& entry : listing->entries) {
            if (c.query.maximum_priority) {
                EXPECT_LE(entry.priority, *c.query.maximum_priority);
            }
        }
    }
}

// The cap lies between the two answers: a limit of 200 requests 201 entries and exceeds it, while
// a limit of 100 requests 101, about 1.2 MB, and fits.
TEST_F(RealJournal, OutputPastTheCapFailsAndLeavesNoChild) {
    // 201 entries with three fields of 4,000 bytes each: about 2.4 MB of JSON.
    auto listing = ask({60, 200, std::nullopt, "big.service"});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), LogsErrorKind::TooMuchData);
    // With WNOHANG, waitpid gives 0 for a child still running and its id for one not yet reaped;
    // only a process without children gets -1 and ECHILD. Clearing errno first keeps an older
    // value from passing the check.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // Fewer of them fit.
    auto fewer = ask({60, 100, std::nullopt, "big.service"});
    ASSERT_TRUE(fewer) << fewer.error().message();
    EXPECT_EQ(fewer->entries.size(), 100u);
    EXPECT_EQ(fewer->entries[0].message, std::string(4000, 'm'));
}

TEST(JournalctlProcess, AnExpiredRunIsKilledWithItsGroup) {
    test_support::StubTools tools;
    const auto pid_file = tools / "pid";
    // The shell starts a sleep in the background, writes down its id and waits. Killing the shell
    // alone would leave the sleep running, so its end shows that the whole group was killed. The
    // 300ms below must be long enough for the id to be written.
    tools.add("journalctl", "sleep 600 & echo $! > '" + pid_file.string() + "'; wait");
    cmd::ProcessRunner stub(tools.path());
    auto listing = query_journal(stub, {5, 10, std::nullopt, std::nullopt}, 300ms);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), LogsErrorKind::CommandFailed);
    EXPECT_TRUE(test_support::process_ended(std::stoi(test_support::read_file(pid_file))));
}

}  // namespace
}  // namespace quorvane::logs
