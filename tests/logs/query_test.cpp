/*
 * Pins how a journal query becomes a journalctl command line, and how the outcome of the run
 * becomes a listing or an error kind. The first test compares journalctl_arguments with literal
 * lists; the later ones use the same function to register a prepared answer with a FakeRunner, so
 * a wrong option shows up in the first test, not in those. The calls that the runner recorded then
 * show which limits query_journal asked for, or that it ran nothing at all.
 */
#include "core/logs/query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_runner.hpp"

namespace quorvane::logs {
namespace {

namespace cmd = quorvane::command;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

payloads::LogsQueryPayload query(std::uint32_t since, std::uint64_t limit,
                                 std::optional<std::uint8_t> priority = std::nullopt,
                                 std::optional<std::string> service = std::nullopt) {
    return {since, limit, priority, std::move(service)};
}

// One entry more than the limit is requested: 51 for a limit of 50. Priority N becomes the range
// 0..N, and 0 must still yield its option, so the builder has to test whether a priority is
// present, not its value.
TEST(JournalctlArguments, BuildsTheCommandLineOfTheQuery) {
    const struct {
        const char* name;
        payloads::LogsQueryPayload query;
        Args want;
    } cases[] = {
        {"plain",
         query(60, 50),
         {"--no-pager", "--quiet", "--output=json", "--reverse", "--lines", "51", "--since",
          "-60min"}},
        {"priority 0 and a unit",
         query(5, 200, 0, "demo.service"),
         {"--no-pager", "--quiet", "--output=json", "--reverse", "--lines", "201", "--since",
          "-5min", "--priority=0..0", "--unit", "demo.service"}},
        {"priority 7",
         query(10080, 1, 7),
         {"--no-pager", "--quiet", "--output=json", "--reverse", "--lines", "2", "--since",
          "-10080min", "--priority=0..7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(journalctl_arguments(c.query), c.want);
    }
}

TEST(QueryJournal, RunsJournalctlBoundedAndStoppedAtTheCap) {
    test_support::FakeRunner runner;
    runner.on(cmd::Tool::Journalctl, journalctl_arguments(query(60, 2)),
              R"({"__REALTIME_TIMESTAMP":"5","MESSAGE":"hi"})"
              "\n");
    auto listing = query_journal(runner, query(60, 2), 1500ms);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].message, "hi");
    const auto call = runner.calls().at(0);
    EXPECT_EQ(call.timeout, 1500ms);
    EXPECT_EQ(call.output_cap, kMaxJournalOutput);
    EXPECT_TRUE(call.stop_at_cap);
    EXPECT_EQ(call.lookup, cmd::Lookup::FixedPath);
    EXPECT_EQ(call.environment, cmd::Environment::Controlled);
    // Without a timeout argument, the call recorded at index 1 must carry the default of 60s.
    EXPECT_EQ(query_journal(runner, query(60, 2)).has_value(), true);
    EXPECT_EQ(runner.calls().at(1).timeout, 60s);
}

TEST(QueryJournal, RefusesABadQueryWithoutRunningAnything) {
    // The numbers lie one step outside the accepted ranges: 5 to 10080 minutes, 1 to 200 entries,
    // priority up to 7. A unit needs its suffix, and a name before it.
    const payloads::LogsQueryPayload cases[] = {
        query(4, 10),
        query(10081, 10),
        query(60, 0),
        query(60, 201),
        query(60, 10, 8),
        query(60, 10, std::nullopt, "demo"),
        query(60, 10, 3, ".service"),
    };
    for (const auto& q : cases) {
        test_support::FakeRunner runner;
        auto listing = query_journal(runner, q);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), LogsErrorKind::InvalidQuery);
        EXPECT_TRUE(runner.calls().empty());
    }
}

TEST(QueryJournal, TurnsEveryRunnerFailureIntoItsKind) {
    using enum LogsErrorKind;
    // The last two runs exit with 0 and fail only in decoding: the byte 0xff cannot occur in
    // UTF-8, and [] is valid JSON but no journal entry.
    const struct {
        const char* name;
        command::Result<command::Output> answer;
        LogsErrorKind want;
    } cases[] = {
        {"non-zero exit", cmd::CommandError{cmd::CommandErrorKind::Failed, Cause::text("x")},
         CommandFailed},
        {"expired", cmd::CommandError{cmd::CommandErrorKind::TimedOut}, CommandFailed},
        {"past the cap", cmd::CommandError{cmd::CommandErrorKind::OutputLimit}, TooMuchData},
        {"cannot start", cmd::CommandError{cmd::CommandErrorKind::Spawn, Cause::os_errno(2)}, Io},
        {"not UTF-8", cmd::Output{0, "{\"MESSAGE\":\"\xff\"}\n", "", false}, InvalidData},
        {"not entries", cmd::Output{0, "[]\n", "", false}, InvalidData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeRunner runner;
        const auto args = journalctl_arguments(query(60, 5));
        // The result is unwrapped here, as the runner is given either an output or an error.
        if (c.answer) {
            runner.on(cmd::Tool::Journalctl, args, *c.answer);
        } else {
            runner.on(cmd::Tool::Journalctl, args, c.answer.error());
        }
        auto listing = query_journal(runner, query(60, 5));
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), c.want);
    }
}

}  // namespace
}  // namespace quorvane::logs
