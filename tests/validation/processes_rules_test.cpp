/*
 * Checks the rule for a listing of process records: the checks inside one record, the comparison
 * between records and the limit on their number. The first test edits the second of two valid
 * records and compares the outcome with the wanted kind and path. The second test fills a listing
 * to kMaxProcessRecords, then goes one past it.
 */
#include "core/validation/processes_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::ProcessRecordPayload;
using test_support::duplicate;
using test_support::invalid;
using test_support::kPass;
using test_support::RuleFailure;
using test_support::too_many;

// The zero values for CPU, memory and elapsed time belong to a valid record, while a zero pid,
// parent pid, start time or thread count is refused.
ProcessRecordPayload valid_process(std::uint32_t pid = 812, std::uint64_t ticks = 4'411) {
    return {.pid = pid,
            .parent_pid = 1,
            .start_time_ticks = ticks,
            .user = "root",
            .state = "Ss",
            .cpu_percent_tenths = 0,
            .resident_memory_bytes = 0,
            .elapsed_seconds = 0,
            .thread_count = 1,
            .command = "sshd",
            .command_line = "sshd: /usr/sbin/sshd -D [listener]"};
}

TEST(ValidateProcessesListing, RecordChecksInOrder) {
    // The pid, the parent pid and the start time share this path, so the error does not tell which
    // of them was zero.
    const auto identity = invalid("processes.record.identity");
    using Edit = std::function<void(ProcessRecordPayload&)>;
    const struct {
        const char* name;
        Edit edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"valid", [](auto&) {}, kPass},
        {"no parent and no command line",
         [](auto& p) {
             // An absent parent is valid, but a parent_pid that is present and 0 is not.
             p.parent_pid.reset();
             p.command_line.reset();
         },
         kPass},
        {"pid 0", [](auto& p) { p.pid = 0; }, identity},
        {"parent_pid 0", [](auto& p) { p.parent_pid = 0; }, identity},
        {"start time 0", [](auto& p) { p.start_time_ticks = 0; }, identity},
        {"identity before user",
         [](auto& p) {
             p.pid = 0;
             p.user = "";
         },
         identity},
        {"blank user", [](auto& p) { p.user = " "; }, invalid("processes.record.user")},
        {"state of 33 characters", [](auto& p) { p.state = std::string(33, 'S'); },
         invalid("processes.record.state")},
        {"command with a tab", [](auto& p) { p.command = "a\tb"; },
         invalid("processes.record.command")},
        {"command line of 4097 characters",
         [](auto& p) { p.command_line = std::string(4'097, 'c'); },
         invalid("processes.record.command_line")},
        {"command line of 4096 characters",
         [](auto& p) { p.command_line = std::string(4'096, 'c'); }, kPass},
        {"thread count 0", [](auto& p) { p.thread_count = 0; },
         invalid("processes.record.thread_count")},
        {"same pid, other start time", [](auto& p) { p.start_time_ticks = 9'999; }, kPass},
        {"same pid and start time",
         [](auto& p) {
             // Pid 1 with start time 1 is the pair held by the first record, so the second now
             // repeats it.
             p.pid = 1;
             p.start_time_ticks = 1;
         },
         duplicate("processes.record.identity")},
        {"own failure before the duplicate",
         [](auto& p) {
             // The pair repeats the first record here too, but a record's own members are checked
             // before it is compared with earlier ones.
             p.pid = 1;
             p.start_time_ticks = 1;
             p.thread_count = 0;
         },
         invalid("processes.record.thread_count")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ProcessRecordPayload> records{valid_process(1, 1), valid_process()};
        // Only the last record is edited. The one before it stays valid, so any failure comes from
        // the edit.
        c.edit(records.back());
        test_support::expect_rule(validate_processes_listing(records), c.want);
    }
}

TEST(ValidateProcessesListing, LimitBeforeAnyRecord) {
    test_support::expect_rule(validate_processes_listing({}), kPass);
    std::vector<ProcessRecordPayload> records;
    // Counting starts at 1 because pid 0 is refused. The records all share start time 100, which
    // shows that an equal start time under different pids is not a duplicate.
    for (std::uint32_t pid = 1; pid <= kMaxProcessRecords; ++pid) {
        records.push_back(valid_process(pid, 100));
    }
    test_support::expect_rule(validate_processes_listing(records), kPass);
    records.push_back(valid_process(1, 100));
    // The listing is now one record too long and its first record has a bad identity. The count
    // must be reported, so it is checked before the records are read.
    records.front().pid = 0;
    test_support::expect_rule(validate_processes_listing(records),
                              too_many("processes.listing.processes"));
}

}  // namespace
}  // namespace quorvane::validation
