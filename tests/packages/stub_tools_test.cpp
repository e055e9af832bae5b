// Queries and actions against stub rpm and dnf programs: the exact command lines, the missing
// programs, the output bound and the time bounds, which the real tools cannot be made to show.

#include "core/packages/action.hpp"
#include "core/packages/query.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "package_test_support.hpp"
#include "support/test_support.hpp"

namespace quorvane::packages {
namespace {

using namespace std::chrono_literals;
using payloads::PackageActionKind;
using payloads::PackageActionPayload;
using payloads::PackagesQueryKind;
using payloads::PackagesQueryPayload;
using test::StubTools;

// A stub that appends its arguments, one a line and a blank line after, to `log`, then runs
// `rest`.
std::string recording(const std::filesystem::path& log, const std::string& rest) {
    // The shell's printf repeats its format for each argument, and the final '' adds the blank
    // line that ends a call. A call with -y and upgrade is logged as "-y\nupgrade\n\n". Appending
    // keeps several calls in order, so a test can compare the whole sequence at once.
    return "printf '%s\\n' \"$@\" '' >> '" + log.string() + "'\n" + rest;
}

// Compares the recorded arguments as exact text, so an added, missing or reordered argument fails
// the test, as does an extra call to a recorded tool.
TEST(PackageToolLines, EachQueryAndActionRunsItsOwnCommandLine) {
    const std::string installed = "qv-a\t1.0-1\tnoarch\tA\n";
    const std::string offered = "qv-a\t1.1-1\tnoarch\tqv\tA\n";
    // Three newlines end the text: one belongs to the query format itself, one comes from the
    // stub's printf, and one is the blank line after the call.
    const std::string rpm_q = "-qa\n--qf\n%{NAME}\t%{EVR}\t%{ARCH}\t%{SUMMARY}\n\n\n";
    const std::string dnf_q =
        "-q\nrepoquery\n{}\n--latest-limit\n1\n--qf\n%{name}\t%{evr}\t%{arch}\t%{repoid}\t"
        "%{summary}\n\n";
    // Builds the log of one dnf call: `selection` replaces the {} placeholder and `last`, when not
    // empty, follows the format as the final argument. The closing newline is the blank line of
    // the recorder.
    auto dnf = [&](const std::string& selection, const std::string& last) {
        std::string lines = dnf_q;
        lines.replace(lines.find("{}"), 2, selection);
        return lines + (last.empty() ? "" : last + "\n") + "\n";
    };
    // Updates expects two calls of each tool, with --security just on the second dnf call. Search
    // wraps the text in wildcards, so "qv-" reaches dnf as "*qv-*".
    const struct {
        const char* name;
        PackagesQueryPayload query;
        std::string want_rpm;
        std::string want_dnf;
    } queries[] = {
        {"installed", {PackagesQueryKind::Installed, std::nullopt, 5}, rpm_q, ""},
        {"updates, then the security query",
         {PackagesQueryKind::Updates, std::nullopt, 5},
         rpm_q + rpm_q,
         dnf("--upgrades", "") + dnf("--upgrades", "--security")},
        {"search", {PackagesQueryKind::Search, "qv-", 5}, rpm_q, dnf("--available", "*qv-*")},
    };
    for (const auto& c : queries) {
        SCOPED_TRACE(c.name);
        test_support::TempDir logs;
        StubTools tools(recording(logs.path() / "rpm", "printf '" + installed + "'"),
                        recording(logs.path() / "dnf", "printf '" + offered + "'"));
        auto runner = tools.runner();
        auto listing = query_packages(runner, c.query);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(test_support::read_file(logs.path() / "rpm"), c.want_rpm);
        // The recorder creates its log on the first call, so an absent file proves that dnf was
        // not run for the installed query.
        if (c.want_dnf.empty()) {
            EXPECT_FALSE(std::filesystem::exists(logs.path() / "dnf"));
        } else {
            EXPECT_EQ(test_support::read_file(logs.path() / "dnf"), c.want_dnf);
        }
    }

    // Update and UpdateAll both become dnf's upgrade; the package name is what tells them apart.
    // "gcc-c++" and "glibc.i686" show that plus signs and an architecture suffix pass through
    // unchanged.
    const struct {
        PackageActionPayload request;
        std::string want;
    } actions[] = {
        {{PackageActionKind::Install, "gcc-c++"}, "install\ngcc-c++\n"},
        {{PackageActionKind::Update, "glibc.i686"}, "upgrade\nglibc.i686\n"},
        {{PackageActionKind::Remove, "qv-a"}, "remove\nqv-a\n"},
        {{PackageActionKind::UpdateAll, std::nullopt}, "upgrade\n"},
    };
    for (const auto& c : actions) {
        SCOPED_TRACE(c.want);
        test_support::TempDir logs;
        StubTools tools("exit 0", recording(logs.path() / "dnf", "echo done"));
        auto runner = tools.runner();
        auto ran = run_package_action(runner, c.request);
        ASSERT_TRUE(ran) << ran.error().message();
        // -y answers dnf's questions, since nobody is there to confirm, and the setopt keeps weak
        // dependencies out. Both must come before the verb here.
        EXPECT_EQ(test_support::read_file(logs.path() / "dnf"),
                  "-y\n--setopt=install_weak_deps=False\n" + c.want + "\n");
    }
}

TEST(PackageTools, WithoutEitherProgramNothingIsSupported) {
    // An empty body means the program does not exist. One missing tool is enough to refuse
    // everything, even the installed query, which runs rpm alone, and an action, which is dnf's
    // work.
    const struct {
        const char* name;
        std::string rpm;
        std::string dnf;
    } roots[] = {{"no programs", "", ""}, {"no dnf", "exit 0", ""}, {"no rpm", "", "exit 0"}};
    for (const auto& root : roots) {
        SCOPED_TRACE(root.name);
        StubTools tools(root.rpm, root.dnf);
        auto runner = tools.runner();
        for (const auto& query : {PackagesQueryPayload{PackagesQueryKind::Installed, {}, 1},
                                  PackagesQueryPayload{PackagesQueryKind::Updates, {}, 1},
                                  PackagesQueryPayload{PackagesQueryKind::Search, "qv", 1}}) {
            auto listing = query_packages(runner, query);
            ASSERT_FALSE(listing);
            EXPECT_EQ(listing.error().kind(), PackageErrorKind::NotSupported);
        }
        auto ran = run_package_action(runner, {PackageActionKind::UpdateAll, std::nullopt});
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().kind(), PackageErrorKind::NotSupported);
    }
}

// Both stubs record their calls, so the check at the end can tell a refusal made up front from one
// made after a tool had run.
TEST(PackageTools, BadRequestsAreRefusedBeforeAnyToolRuns) {
    test_support::TempDir logs;
    StubTools tools(recording(logs.path() / "rpm", ""), recording(logs.path() / "dnf", ""));
    auto runner = tools.runner();
    // The limits 0 and 201 lie outside the accepted range. Installed and Updates take no text, and
    // an empty string still counts as text because the optional holds a value. A search needs
    // text: one character is too short, 81 are too many, and a leading dot or hyphen, a wildcard
    // or a blank is refused.
    const PackagesQueryPayload queries[] = {
        {PackagesQueryKind::Installed, std::nullopt, 0},
        {PackagesQueryKind::Installed, std::nullopt, 201},
        {PackagesQueryKind::Installed, "", 1},
        {PackagesQueryKind::Updates, "qv", 1},
        {PackagesQueryKind::Search, std::nullopt, 1},
        {PackagesQueryKind::Search, "q", 1},
        {PackagesQueryKind::Search, std::string(81, 'q'), 1},
        {PackagesQueryKind::Search, ".qv", 1},
        {PackagesQueryKind::Search, "-qv", 1},
        {PackagesQueryKind::Search, "q*v", 1},
        {PackagesQueryKind::Search, "q v", 1},
    };
    for (const auto& query : queries) {
        SCOPED_TRACE(query.query.value_or("(none)") + " limit " + std::to_string(query.limit));
        auto listing = query_packages(runner, query);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), PackageErrorKind::InvalidRequest);
    }
    // UpdateAll must come without a package and the other verbs with one. The leading hyphen
    // matters because dnf would read such a name as an option.
    const PackageActionPayload actions[] = {
        {PackageActionKind::UpdateAll, "bash"}, {PackageActionKind::Install, std::nullopt},
        {PackageActionKind::Remove, "-bash"},   {PackageActionKind::Update, std::string(129, 'a')},
        {PackageActionKind::Install, "a/b"},    {PackageActionKind::Install, ""},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.package.value_or("(none)"));
        auto ran = run_package_action(runner, action);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().kind(), PackageErrorKind::InvalidRequest);
    }
    // The logs come into being when a stub is called, so an empty directory means that neither
    // tool ran for any of the requests above.
    EXPECT_TRUE(test::entries(logs.path()).empty());
}

TEST(PackageTools, OutputPastFourMebibytesKillsTheTool) {
    // 262,144 lines of 16 bytes are exactly 4 MiB, all of one pair.
    const std::string lines = "yes 'abcdef\t1\tnoarch' | head -c ";
    StubTools exact(lines + "4194304", "exit 0");
    auto runner = exact.runner();
    auto listing = query_packages(runner, {PackagesQueryKind::Installed, std::nullopt, 1});
    ASSERT_TRUE(listing) << listing.error().message();
    // All the lines share one name and architecture, so they collapse to a single package. That
    // fits the limit of 1, which is why nothing counts as truncated.
    EXPECT_EQ(listing->packages.size(), 1U);
    EXPECT_FALSE(listing->truncated);

    // One byte more, and the stub would then go on for ten minutes: only the kill ends it.
    StubTools over(lines + "4194305; exec sleep 600", "exit 0");
    runner = over.runner();
    listing = query_packages(runner, {PackagesQueryKind::Installed, std::nullopt, 1});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), PackageErrorKind::OutputTooLarge);
}

TEST(PackageTools, AStuckQueryToolFailsAtItsBound) {
    // rpm answers at once with an empty listing, so the time bound can be reached only by dnf.
    StubTools tools("exit 0", "exec sleep 600");
    auto runner = tools.runner();
    QueryBounds bounds;
    // Shortened so that the test ends quickly; the stub would sleep for 600 seconds. Running out
    // of time gives CommandFailed, the query having no usable answer.
    bounds.tool_time = 100ms;
    auto listing = query_packages(runner, {PackagesQueryKind::Search, "qv", 1}, bounds);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), PackageErrorKind::CommandFailed);
}

// An update is marked when the security query names the same package and architecture, whatever
// version it offers. The marks are an extra: if that query fails or cannot be read, the updates
// are still listed, without marks.
TEST(PackageTools, SecurityMarksGoByPairAndAFailingSecurityQueryMarksNothing) {
    const std::string rpm = "printf 'qv-a\\t1.0-1\\tnoarch\\tA\\nqv-b\\t1.0-1\\tnoarch\\tB\\n'";
    const std::string updates =
        "printf 'qv-a\\t3.0-1\\tnoarch\\tqv\\tA\\n"
        "qv-b\\t2.0-1\\tnoarch\\tqv\\tB\\n'";
    // In the first case the security query offers qv-a 2.0-1 while the latest is 3.0-1. Comparing
    // versions would lose the mark, and taking over the security version would show the wrong
    // candidate.
    const struct {
        const char* name;
        std::string security_answer;
        bool a_marked;
    } cases[] = {
        // The security query offers an older version of qv-a than the latest: still marked.
        {"older security version", "printf 'qv-a\\t2.0-1\\tnoarch\\tqv\\tA\\n'", true},
        {"failing security query", "exit 1", false},
        {"unreadable security output", "printf 'qv-a\\n'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub looks through its arguments: with --security it gives the answer of the case
        // and exits with that status, otherwise it falls through to the plain updates list. One
        // script thus serves both dnf calls.
        StubTools tools(rpm, "for a in \"$@\"; do [ \"$a\" = --security ] && { " +
                                 c.security_answer + "; exit $?; }; done\n" + updates);
        auto runner = tools.runner();
        auto listing = query_packages(runner, {PackagesQueryKind::Updates, std::nullopt, 10});
        ASSERT_TRUE(listing) << listing.error().message();
        ASSERT_EQ(listing->packages.size(), 2U);
        EXPECT_EQ(listing->packages[0].name, "qv-a");
        EXPECT_EQ(listing->packages[0].installed_version, "1.0-1");
        EXPECT_EQ(listing->packages[0].candidate_version, "3.0-1");
        EXPECT_EQ(listing->packages[0].security_update, c.a_marked);
        // qv-b is in none of the security answers, so it must stay unmarked in all cases.
        EXPECT_FALSE(listing->packages[1].security_update);
    }
}

// A record that breaks the record rule is left out before the limit: the limit counts listed
// records, and `truncated` says one is missing.
TEST(PackageTools, LeavesOutRecordsThatBreakTheRecordRuleBeforeTheLimit) {
    // Each odd name sorts before qv-a, as blanks, hyphens and digits come before letters. If such
    // a record were counted before being dropped, it would use up one of the two places and push
    // qv-b out.
    const struct {
        const char* name;
        std::string odd;
    } cases[] = {
        {"a name of blanks", "   \t1\tnoarch"},
        {"a name outside the package alphabet", "q v\t1\tnoarch\tS"},
        {"a name beginning with a hyphen", "-qv\t1\tnoarch\tS"},
        {"a summary that keeps a further tab", "qv-0\t1\tnoarch\tthe\tsummary"},
        {"a version of 257 bytes", "qv-0\t" + std::string(257, '1') + "\tnoarch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd record goes between two good ones, so the test also shows that reading continues
        // after it. Limit 2 is exactly the number of good records.
        StubTools tools("printf '%s\\n' 'qv-a\t1\tnoarch\tA' '" + c.odd + "' 'qv-b\t1\tnoarch\tB'",
                        "exit 0");
        auto runner = tools.runner();
        auto listing = query_packages(runner, {PackagesQueryKind::Installed, std::nullopt, 2});
        ASSERT_TRUE(listing) << listing.error().message();
        // Both good records fit the limit, so the flag comes from the record that was left out.
        EXPECT_TRUE(listing->truncated);
        ASSERT_EQ(listing->packages.size(), 2U);
        EXPECT_EQ(listing->packages[0].name, "qv-a");
        EXPECT_EQ(listing->packages[1].name, "qv-b");
    }
}

// An action that passes its time is ended in steps: SIGTERM after run_time, then a harder stop
// once term_grace is over. The result is a finished run with succeeded false and the output so
// far, unlike a stuck query, which is an error.
TEST(PackageAction, AStuckDnfIsStoppedAndAnswersAsAFailedRun) {
    // The sleep runs in the background because a shell handles a trap at once during wait, but not
    // while a foreground command runs. The first stub can therefore still write its last line, and
    // exits with 143, which is 128 plus signal 15. In the second, the ignored signal is passed on
    // to the sleeps too, so SIGTERM ends nothing.
    const struct {
        const char* name;
        std::string dnf;
        std::string want_output;
    } cases[] = {
        {"ends on SIGTERM",
         "trap 'echo stopped by TERM; exit 143' TERM\necho started\n"
         "sleep 600 & wait",
         "started\nstopped by TERM\n"},
        {"ignores SIGTERM", "trap '' TERM\necho started\nsleep 600 & wait\nsleep 600", "started\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubTools tools("exit 0", c.dnf);
        test_support::TempDir tmp;
        test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
        auto runner = tools.runner();
        // The two bounds add up: the stub that ignores SIGTERM lasts about 600 ms, 300 for the run
        // and 300 for the grace.
        ActionBounds bounds{.run_time = 300ms, .term_grace = 300ms};
        auto ran = run_package_action(runner, {PackageActionKind::UpdateAll, std::nullopt}, bounds);
        ASSERT_TRUE(ran) << ran.error().message();
        EXPECT_FALSE(ran->succeeded);
        EXPECT_EQ(ran->output, c.want_output);
        // The log must be gone after a forced stop as well, also when the process had no chance to
        // clean up.
        EXPECT_TRUE(test::entries(tmp.path()).empty());
    }
}

// The output passes through a log file in TMPDIR, of which the last 16,384 bytes of cleaned text
// are returned. The cases cover stream order, the file's mode and name, the size bound and the
// replacement of bytes.
TEST(PackageAction, KeepsTheCleanedEndOfTheLogAndRemovesIt) {
    // U+FFFD, which takes three bytes in UTF-8. A single carriage return therefore grows to three
    // bytes when it is replaced.
    const std::string fffd = "\xEF\xBF\xBD";
    // The first size is 4 + 4 + 5 = 13 bytes. The stat case has room for one line: "600 " and
    // "quorvane-dnf-" make 17, ".log" and the newline 5, which leaves 36 characters of the name to
    // reach 58. For the carriage returns, one more replacement would give 16,385 bytes, so the
    // result stays at 16,382 instead of splitting a character. In the last case the two bytes
    // \303\251 are one character and must both survive at the end.
    const struct {
        const char* name;
        std::string dnf;
        bool succeeded;
        std::string want_prefix;
        std::string want_suffix;
        std::size_t want_size;
    } cases[] = {
        {"both streams in write order, status 1 is an answer",
         "echo out; echo err >&2; echo out2; exit 1", false, "out\nerr\nout2\n", "", 13},
        {"nothing written", "exit 0", true, "", "", 0},
        {"the log is a new 0600 file in TMPDIR",
         "cd \"$TMPDIR\" && for f in *; do stat -c '%a %n' \"$f\"; done", true, "600 quorvane-dnf-",
         ".log\n", 58},
        {"100,000 bytes: the last 16,384",
         "head -c 99990 /dev/zero | tr '\\0' x; printf 'Complete!\\n'", true, "xxx", "xComplete!\n",
         16384},
        {"carriage returns near the end do not push the end out",
         "head -c 30000 /dev/zero | tr '\\0' '\\r'; printf 'Error: failed\\n'; exit 1", false,
         // 14 bytes of text after as many whole replacements as fit: 14 + 3 * 5456.
         fffd, fffd + "Error: failed\n", 16382},
        {"a cut inside a character", "head -c 20000 /dev/zero | tr '\\0' x; printf 'x\\303\\251'",
         true, "x", "x\xC3\xA9", 16384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubTools tools("exit 0", c.dnf);
        test_support::TempDir tmp;
        // Declared after tmp, so TMPDIR gets its old value back before tmp is destroyed.
        test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
        auto runner = tools.runner();
        auto ran = run_package_action(runner, {PackageActionKind::Install, "qv-a"});
        ASSERT_TRUE(ran) << ran.error().message();
        EXPECT_EQ(ran->succeeded, c.succeeded);
        // The exact size catches what the prefix and suffix cannot: a wrong amount of text between
        // them.
        EXPECT_EQ(ran->output.size(), c.want_size);
        EXPECT_TRUE(ran->output.starts_with(c.want_prefix)) << ran->output.substr(0, 40);
        EXPECT_TRUE(ran->output.ends_with(c.want_suffix));
        // Checked for successful and failed runs alike, since the log must not outlast the call in
        // either.
        EXPECT_TRUE(test::entries(tmp.path()).empty());
    }
}

TEST(PackageAction, ADnfThatCannotStartIsAnErrorAndLeavesNoLog) {
    // The stubs are made executable when they are built, so the mode has to be changed afterwards.
    // Without an execute bit even root cannot start the file.
    StubTools tools("exit 0", "exit 0");
    test_support::TempDir tmp;
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    ::chmod((tools.path() / "dnf").c_str(), 0644);  // a regular file, but not a program
    auto runner = tools.runner();
    auto ran = run_package_action(runner, {PackageActionKind::Install, "qv-a"});
    ASSERT_FALSE(ran);
    // Io and not NotSupported: the dnf file is there, and the trouble appears when it is started.
    EXPECT_EQ(ran.error().kind(), PackageErrorKind::Io);
    // By the time the start fails a log may already exist, so the error path has to remove it too.
    EXPECT_TRUE(test::entries(tmp.path()).empty());
}

TEST(PackageAction, AnUnusableTemporaryDirectoryIsAnError) {
    // Both tools work, so the missing directory is the one thing that can make the action fail.
    StubTools tools("exit 0", "exit 0");
    test::ScopedEnv tmpdir("TMPDIR", "/nonexistent/quorvane-test");
    auto runner = tools.runner();
    auto ran = run_package_action(runner, {PackageActionKind::Install, "qv-a"});
    ASSERT_FALSE(ran);
    // The action gives up when it cannot have its log and does not run dnf with the output lost.
    EXPECT_EQ(ran.error().kind(), PackageErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::packages
