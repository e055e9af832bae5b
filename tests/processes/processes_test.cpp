/*
 * Checks how a process goes from stat text and ps output into a listing, and from there to a
 * signal. A process is known by its pid together with its start time in ticks, so a pid that has
 * been given out again does not pass for the old process. The listing tests use real children, a
 * table of start times, or a fake or slow ps. The control tests take both values from a live child
 * and look at the signal that ended it or the error that came back.
 */
#include "core/processes/processes.hpp"

#include "core/command/process_runner.hpp"
#include "core/processes/start_time.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "child_support.hpp"
#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::processes {
namespace {

using command::Tool;
using payloads::ProcessAction;
using payloads::ProcessRecordPayload;

// These columns stand in the order in which the parser takes its fields, with the command line
// last because it may hold blanks itself. The empty titles after = suppress the headings, and
// user:256 widens the column so that long user names are not shortened or replaced by a number.
const std::vector<std::string> kPsArgs = {
    "-eo", "pid=,ppid=,user:256=,stat=,pcpu=,rss=,etimes=,nlwp=,args=", "--no-headers"};

// The pointer leads into the listing, so it is good only while the listing lives unchanged; a pid
// that is not listed gives nullptr.
const ProcessRecordPayload* find(const payloads::ProcessesListingPayload& listing, pid_t pid) {
    const auto it = std::ranges::find(listing.processes, static_cast<std::uint32_t>(pid),
                                      &ProcessRecordPayload::pid);
    return it == listing.processes.end() ? nullptr : &*it;
}

std::string sleep_path() {
    return std::filesystem::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
}

TEST(StartTime, FromStatText) {
    // What follows the name in a stat file: S is field 3, 1 to 18 fill fields 4 to 21, and 4242 is
    // field 22, where the kernel puts the start time. The blank in front is needed, as "(sleep)S"
    // is refused.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 20 21";
    struct Case {
        std::string stat;
        std::optional<std::uint64_t> ticks;
        std::string command = "sleep";  // where the ticks are read
    };
    // Ending "(q) 9 9)" at its first parenthesis would count "9" and "9)" as fields and read 17
    // instead of 4242. In the later rows the number itself is judged: +9 reads as 9, while a
    // missing field, x9, -9 and 18446744073709551616, which is 2^64 and one past the range, are
    // refused.
    const Case cases[] = {
        {"77 (sleep)" + tail, 4242},
        // The name holds ") " itself: only the last one ends it.
        {"77 (q) 9 9)" + tail, 4242, "q) 9 9"},
        {"77 (a) b) c)" + tail, 4242, "a) b) c"},
        {"77 ((x)" + tail, 4242, "(x"},
        {"77 (Web Content)" + tail, 4242, "Web Content"},
        {"77 (\xff\n\xfe)" + tail, 4242, "\xff\n\xfe"},  // any bytes
        {"77 ()" + tail, 4242, ""},
        {"77 (sleep) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 +9\n", 9},
        {"77 (sleep) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", std::nullopt},
        {"77 (sleep) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 x9 20", std::nullopt},
        {"77 (sleep) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -9 20", std::nullopt},
        {"77 (sleep) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 18446744073709551616",
         std::nullopt},
        {"77 (sleep)S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(start_time_from_stat(c.stat), c.ticks) << c.stat;
        const auto stat = process_stat_from_text(c.stat);
        ASSERT_EQ(stat.has_value(), c.ticks.has_value()) << c.stat;
        if (stat) {
            EXPECT_EQ(*stat, (ProcessStat{*c.ticks, c.command})) << c.stat;
        }
    }
    EXPECT_EQ(process_stat_from_text("77 sleep) S" + tail), std::nullopt);  // no "("
}

TEST(StartTime, ReadsTheKernelsValueAndTellsAGoneProcess) {
    Child child({sleep_path(), "1000"});
    auto ticks = read_start_time_ticks(static_cast<std::uint32_t>(child.pid()));
    ASSERT_TRUE(ticks);
    EXPECT_EQ(*ticks, kernel_start_time(child.pid()));

    ::kill(child.pid(), SIGKILL);
    // A killed child keeps its /proc entry as a zombie until it is waited for, so the read that
    // expects NotFound has to come after this.
    child.wait_signal();
    auto gone = read_start_time_ticks(static_cast<std::uint32_t>(child.pid()));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), base::IoKind::NotFound);

    // A stat file whose name bytes are not UTF-8 is still read.
    test_support::TempDir proc;
    std::filesystem::create_directory(proc / "5");
    test_support::write_file(proc / "5" / "stat",
                             "5 (\xff\xfe) S 1 2 3 4 5 6 7 8 9 10 11 12 13 "
                             "14 15 16 17 18 31337 0\n");
    EXPECT_EQ(*read_start_time_ticks(5, proc.path()), 31337u);
    test_support::write_file(proc / "5" / "stat", "5 (x)");
    auto unreadable = read_start_time_ticks(5, proc.path());
    ASSERT_FALSE(unreadable);
    // Text that cannot be parsed gets a different kind from a missing file, which lets
    // assemble_listing drop a gone process and still fail on a broken one.
    EXPECT_EQ(unreadable.error().kind(), base::IoKind::Other);
}

TEST(ListProcesses, ShowsRealChildrenWithTheKernelsStartTime) {
    Child sleeper({sleep_path(), "1000", "1d"});
    // The command name holds ") " and blanks: the start time comes after the last ") ".
    test_support::TempDir dir;
    // The kernel names a process after the base name of the file it runs, so running this copy
    // gives a real process with ") " in its name.
    const auto odd = dir / "q) 9 9";
    std::filesystem::copy_file(sleep_path(), odd);
    ::chmod(odd.c_str(), 0755);
    Child named({odd.string(), "1000"});

    command::ProcessRunner runner;
    auto listing = list_processes(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_FALSE(listing->truncated);
    EXPECT_TRUE(std::ranges::is_sorted(listing->processes, {}, &ProcessRecordPayload::pid));

    const auto* record = find(*listing, sleeper.pid());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->parent_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(record->start_time_ticks, kernel_start_time(sleeper.pid()));
    EXPECT_EQ(record->command, "sleep");
    EXPECT_EQ(record->command_line, sleep_path() + " 1000 1d");
    EXPECT_EQ(record->thread_count, 1u);
    EXPECT_GT(record->resident_memory_bytes, 0u);
    EXPECT_EQ(record->resident_memory_bytes % 1024, 0u);

    const auto* odd_record = find(*listing, named.pid());
    ASSERT_NE(odd_record, nullptr);
    EXPECT_EQ(odd_record->start_time_ticks, kernel_start_time(named.pid()));
    EXPECT_EQ(odd_record->command, "q) 9 9");
    EXPECT_EQ(odd_record->command_line, odd.string() + " 1000");

    const auto* self = find(*listing, ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->user, ::geteuid() == 0 ? "root" : self->user);
}

// The listing of ps's records with start times from a table, each named "sleep": a pid without
// an entry is gone.
struct TableReader {
    std::map<std::uint32_t, boost::system::result<std::uint64_t, StartTimeError>> table;
    boost::system::result<ProcessStat, StartTimeError> operator()(std::uint32_t pid) const {
        const auto it = table.find(pid);
        if (it == table.end()) {
            return StartTimeError{std::error_code(ENOENT, std::system_category())};
        }
        if (!it->second) return it->second.error();
        return ProcessStat{*it->second, "sleep"};
    }
};

// A record that the listing accepts as it stands; tests change single fields to break it. The
// start time is left for assemble_listing to fill in from the reader, which also supplies the
// command.
ProcessRecordPayload record(std::uint32_t pid) {
    ProcessRecordPayload r;
    r.pid = pid;
    r.user = "root";
    r.state = "S";
    r.thread_count = 1;
    r.command = "sleep";
    return r;
}

TEST(AssembleListing, DropsGoneProcessesSortsAndCaps) {
    TableReader reader;
    std::vector<ProcessRecordPayload> records;
    for (std::uint32_t pid : {30u, 10u, 20u, 40u, 50u}) records.push_back(record(pid));
    reader.table.emplace(10, 1000);
    reader.table.emplace(20, 2000);
    reader.table.emplace(40, StartTimeError{std::error_code(EACCES, std::system_category())});
    reader.table.emplace(50, 5000);  // 30 is gone, 40 hidden
    // Pid 30 has no entry and 40 answers EACCES: both are dropped without an error and without
    // setting truncated, which leaves 10, 20 and 50. std::cref passes the reader without copying
    // its table.
    auto listing = assemble_listing(records, std::cref(reader));
    ASSERT_TRUE(listing);
    EXPECT_FALSE(listing->truncated);
    ASSERT_EQ(listing->processes.size(), 3u);
    EXPECT_EQ(listing->processes[0].pid, 10u);
    EXPECT_EQ(listing->processes[0].start_time_ticks, 1000u);
    EXPECT_EQ(listing->processes[2].pid, 50u);

    // 2,049 processes: the highest pid is left out.
    records.clear();
    reader.table.clear();
    // The records go in from the highest pid to the lowest, so a cut made before the sort would
    // keep 2,049 and lose 1. The unsigned pid may reach 0, since the condition then ends the loop
    // before it could wrap.
    for (std::uint32_t pid = 2'049; pid >= 1; --pid) {
        records.push_back(record(pid));
        reader.table.emplace(pid, pid + 7);
    }
    listing = assemble_listing(records, std::cref(reader));
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->truncated);
    ASSERT_EQ(listing->processes.size(), 2'048u);
    EXPECT_EQ(listing->processes.back().pid, 2'048u);
    records.pop_back();  // pid 1: 2,048 left
    listing = assemble_listing(records, std::cref(reader));
    ASSERT_TRUE(listing);
    EXPECT_FALSE(listing->truncated);
}

TEST(AssembleListing, Failures) {
    TableReader reader;
    // Unlike ENOENT and EACCES, this error fails the whole listing; dropping the process would
    // hide it without any sign in the result.
    reader.table.emplace(1, StartTimeError{std::error_code(EIO, std::system_category())});
    auto io = assemble_listing({record(1)}, std::cref(reader));
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error(), ProcessErrorKind::Io);
    reader.table[1] = StartTimeError{};  // an unreadable stat text
    io = assemble_listing({record(1)}, std::cref(reader));
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error(), ProcessErrorKind::Io);
}

// One odd process is left out before the cut, which then keeps 2,048 good ones (pid 1,500 is
// the odd one's or missing); `truncated` says that one is missing.
TEST(AssembleListing, LeavesOutRecordsThatBreakTheRecordRule) {
    auto blank_user = record(1'500);
    blank_user.user = " ";
    auto not_utf8 = record(1'500);
    not_utf8.command_line = "\xc3";
    const struct {
        const char* name;
        ProcessRecordPayload odd;
    } cases[] = {
        {"a blank user", blank_user},
        {"a command line that is not UTF-8", not_utf8},
        {"an identity listed before", record(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableReader reader;
        std::vector<ProcessRecordPayload> records;
        for (std::uint32_t pid = 2'049; pid >= 1; --pid) {
            // Pid 1,500 gets ticks although its good record is skipped; without an entry the odd
            // record would be dropped as gone and the rule would not be reached. As the ticks are
            // 5 throughout, the second record(1) repeats both the pid and the start time of the
            // first.
            reader.table.emplace(pid, 5);
            if (pid != 1'500) records.push_back(record(pid));
        }
        records.push_back(c.odd);
        auto listing = assemble_listing(records, std::cref(reader));
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_TRUE(listing->truncated);
        // With the odd one there are 2,049 records. Cutting first would drop pid 2,049 and then
        // lose the odd one as well, leaving 2,047; so 2,048 records that end in pid 2,049 show
        // that the odd one went first.
        ASSERT_EQ(listing->processes.size(), 2'048u);
        EXPECT_EQ(listing->processes.front().pid, 1u);
        EXPECT_EQ(listing->processes.back().pid, 2'049u);
    }
}

// The command is the stat file's name, only shown: control characters and bytes that are not
// UTF-8 become U+FFFD, a name that is empty or only white space is one U+FFFD, and every process
// stays.
TEST(AssembleListing, TakesTheCommandFromTheStatFile) {
    // Characters are replaced one by one, so "a\nb\tc" shows two U+FFFD, while a name of white
    // space alone becomes a single one. The blanks around " a " stay. The literal with \xfe is
    // split before "cd" because c and d would otherwise be read as further digits of the escape.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"Web Content", "Web Content"},
        {"ab\xff\xfe"
         "cd",
         "ab\uFFFD\uFFFD"
         "cd"},
        {"a\nb\tc", "a\uFFFDb\uFFFDc"},
        {"", "\uFFFD"},
        {" ", "\uFFFD"},
        {" \t\n ", "\uFFFD"},
        {"\u3000\u2028", "\uFFFD"},
        {" a ", " a "},
    };
    std::vector<ProcessRecordPayload> records;
    // Pid n stands for cases[n - 1], and the listing is sorted by pid, so index i of the result is
    // case i again.
    for (std::uint32_t pid = 1; pid <= std::size(cases); ++pid) records.push_back(record(pid));
    auto listing = assemble_listing(records, [&](std::uint32_t pid) {
        return boost::system::result<ProcessStat, StartTimeError>(
            ProcessStat{9, cases[pid - 1].name});
    });
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_FALSE(listing->truncated);
    ASSERT_EQ(listing->processes.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].shown);
        EXPECT_EQ(listing->processes[i].command, cases[i].shown);
    }
}

// Processes that named themselves as Firefox's content processes do, or with bytes that are not
// UTF-8, are listed under their whole name; an empty or blank name is listed as U+FFFD.
TEST(ListProcesses, ListsAProcessUnderTheNameItGaveItself) {
    // "Isolated Web Co" has 15 bytes, the most that the kernel keeps of a process name.
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"Web Content", "Web Content"},
        {"Isolated Web Co", "Isolated Web Co"},
        {"ab\xff\xfe"
         "cd",
         "ab\uFFFD\uFFFD"
         "cd"},
        {"", "\uFFFD"},
        {" ", "\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The pipe holds the parent back until the child has set its name; a listing taken sooner
        // could still show the name inherited from the test.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        // The child does not exec, so it keeps the test's own command line, which the last check
        // in the loop relies on.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::prctl(PR_SET_NAME, c.name);
            const char done = 1;
            (void)!::write(ready[1], &done, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        // The parent has closed its own write end, so a child that dies early makes read return 0
        // here instead of blocking.
        ASSERT_EQ(::read(ready[0], &done, 1), 1);
        ::close(ready[0]);

        const auto started = kernel_start_time(pid);
        command::ProcessRunner runner;
        auto listing = list_processes(runner);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // An assertion that fails leaves the test at once, so these checks wait until the child
        // has been killed and collected.
        ASSERT_TRUE(listing) << listing.error().message();
        const auto* named = find(*listing, pid);
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->command, c.shown);
        EXPECT_EQ(named->start_time_ticks, started);
        // The command line is the test's own, untouched by the name.
        const auto* self = find(*listing, ::getpid());
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(named->command_line, self->command_line);
    }
}

TEST(ListProcesses, ToolFailures) {
    using command::CommandError;
    using command::CommandErrorKind;
    struct Case {
        std::string name;
        command::Result<command::Output> answer;
        ProcessErrorKind kind;
    };
    const std::string over(kMaxPsOutputBytes + 1, '\n');
    // A ps that fails or runs out of time is CommandFailed, and one that is not found is Io. Too
    // much output is OutputTooLarge, whether the runner hands it over marked as truncated or stops
    // with OutputLimit.
    const Case cases[] = {
        {"exit 1", CommandError{CommandErrorKind::Failed, Cause::text("exit status 1")},
         ProcessErrorKind::CommandFailed},
        {"time limit", CommandError{CommandErrorKind::TimedOut}, ProcessErrorKind::CommandFailed},
        {"not found", CommandError{CommandErrorKind::NotFound, Cause::text("/usr/bin/ps")},
         ProcessErrorKind::Io},
        {"too large", command::Output{.out = over, .truncated = true},
         ProcessErrorKind::OutputTooLarge},
        {"stopped at the cap", CommandError{CommandErrorKind::OutputLimit},
         ProcessErrorKind::OutputTooLarge},
    };
    for (const auto& c : cases) {
        test_support::FakeRunner runner;
        if (c.answer) {
            runner.on(Tool::Ps, kPsArgs, *c.answer);
        } else {
            runner.on(Tool::Ps, kPsArgs, c.answer.error());
        }
        auto listing = list_processes(runner);
        ASSERT_FALSE(listing) << c.name;
        EXPECT_EQ(listing.error(), c.kind) << c.name;
    }
    // Exactly the bound is read.
    test_support::FakeRunner runner;
    // At the bound itself the output still goes to the parser, which skips blank lines, so the
    // result is an empty listing and no error.
    runner.on(Tool::Ps, kPsArgs, std::string(kMaxPsOutputBytes, '\n'));
    auto empty = list_processes(runner);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->processes.empty());
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].timeout, std::chrono::milliseconds(30'000));
    EXPECT_EQ(calls[0].environment, command::Environment::Controlled);
}

TEST(ListProcesses, AToolPastItsTimeLimitFails) {
    test_support::TempDir tools;
    // exec puts sleep in place of the shell, so the process that the runner started is itself the
    // one that outlasts the limit, with no second process behind it.
    test_support::write_file(tools / "ps", "#!/bin/sh\nexec sleep 1000\n");
    ::chmod((tools / "ps").c_str(), 0755);
    command::ProcessRunner runner(tools.path());
    ProcessBounds bounds;
    bounds.ps_time_limit = std::chrono::milliseconds(50);
    auto listing = list_processes(runner, bounds);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), ProcessErrorKind::CommandFailed);
}

TEST(ControlProcess, SignalsExactlyTheNamedProcess) {
    struct Case {
        ProcessAction action;
        bool ignore_sigterm;
        int signal;
    };
    const Case cases[] = {
        {ProcessAction::Terminate, false, SIGTERM},
        {ProcessAction::Kill, false, SIGKILL},
        {ProcessAction::Kill, true, SIGKILL},  // kill is not a polite request
    };
    command::ProcessRunner runner;
    for (const auto& c : cases) {
        Child child({sleep_path(), "1000"},
                    {.ignore_sigterm = c.ignore_sigterm, .uid = std::nullopt});
        const auto pid = static_cast<std::uint32_t>(child.pid());
        const auto start = kernel_start_time(child.pid());
        auto done = control_process(runner, pid, start, c.action);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(done->pid, pid);
        EXPECT_EQ(done->start_time_ticks, start);
        EXPECT_EQ(done->action, c.action);
        // This is the real proof: the reply checked above repeats the request and would look the
        // same if another signal had been sent.
        EXPECT_EQ(child.wait_signal(), c.signal);
    }
}

TEST(ControlProcess, RefusesWithoutSignalling) {
    command::ProcessRunner runner;
    for (const auto action : {ProcessAction::Terminate, ProcessAction::Kill}) {
        Child child({sleep_path(), "1000"});
        const auto pid = static_cast<std::uint32_t>(child.pid());
        const auto start = kernel_start_time(child.pid());
        struct Case {
            std::uint32_t pid;
            std::uint64_t start;
            ProcessErrorKind kind;
        };
        // One tick off in either direction is refused, so the start time has to match exactly. A
        // zero pid or start time is an invalid request rather than a mismatch, although the child
        // exists.
        const Case cases[] = {
            {pid, start + 1, ProcessErrorKind::IdentityMismatch},
            {pid, start - 1, ProcessErrorKind::IdentityMismatch},
            {pid, 0, ProcessErrorKind::InvalidRequest},
            {0, start, ProcessErrorKind::InvalidRequest},
        };
        for (const auto& c : cases) {
            auto refused = control_process(runner, c.pid, c.start, action);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), c.kind);
        }
        // Had the control sent its signal, the exit would already carry it: the kernel fixes
        // the fatal signal when it is sent. Ours is the other one.
        const int ours = action == ProcessAction::Kill ? SIGTERM : SIGKILL;
        ::kill(child.pid(), ours);
        EXPECT_EQ(child.wait_signal(), ours);

        auto gone = control_process(runner, pid, start, action);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error(), ProcessErrorKind::NotFound);
    }
    // A refused request runs no tool at all.
    test_support::FakeRunner fake;
    // Pid 0 has a meaning of its own to kill: it stands for the process group of the caller.
    EXPECT_FALSE(control_process(fake, 0, 0, ProcessAction::Kill));
    EXPECT_TRUE(fake.calls().empty());
}

TEST(ControlProcess, RunsKillWithTheSignalBeforeThePid) {
    // A live child is needed although the fake sends nothing, because its identity is checked
    // before the tool runs. As it gets no signal, it is still there for the second call.
    Child child({sleep_path(), "1000"});
    const auto pid = static_cast<std::uint32_t>(child.pid());
    const auto start = kernel_start_time(child.pid());
    test_support::FakeRunner fake;
    fake.on(Tool::Kill, {"-TERM", "--", std::to_string(pid)}, std::string());
    fake.on(Tool::Kill, {"-KILL", "--", std::to_string(pid)},
            command::CommandError{command::CommandErrorKind::Failed, Cause::text("exit 1")});
    EXPECT_TRUE(control_process(fake, pid, start, ProcessAction::Terminate));
    auto failed = control_process(fake, pid, start, ProcessAction::Kill);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ProcessErrorKind::CommandFailed);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].environment, command::Environment::Inherit);
    EXPECT_EQ(calls[0].timeout, std::chrono::milliseconds(10'000));
}

}  // namespace
}  // namespace quorvane::processes
