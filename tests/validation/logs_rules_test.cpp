#include "core/validation/logs_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::LogEntryPayload;
using payloads::LogsQueryPayload;
using test_support::invalid;
using test_support::kPass;
using test_support::RuleFailure;
using test_support::too_many;

TEST(ValidateLogsQuery, BoundsInOrder) {
    using Edit = std::function<void(LogsQueryPayload&)>;
    const struct {
        const char* name;
        Edit edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"minimal", [](auto&) {}, kPass},
        {"since 5", [](auto& q) { q.since_minutes = 5; }, kPass},
        {"since 10080", [](auto& q) { q.since_minutes = 10'080; }, kPass},
        {"since 4", [](auto& q) { q.since_minutes = 4; }, invalid("logs.query.since_minutes")},
        {"since 10081", [](auto& q) { q.since_minutes = 10'081; },
         invalid("logs.query.since_minutes")},
        {"since before limit",
         [](auto& q) {
             q.since_minutes = 0;
             q.limit = 0;
         },
         invalid("logs.query.since_minutes")},
        {"limit 0", [](auto& q) { q.limit = 0; }, invalid("logs.query.limit")},
        {"limit 200", [](auto& q) { q.limit = 200; }, kPass},
        {"limit 201", [](auto& q) { q.limit = 201; }, invalid("logs.query.limit")},
        {"priority 7", [](auto& q) { q.maximum_priority = 7; }, kPass},
        {"priority 8", [](auto& q) { q.maximum_priority = 8; },
         invalid("logs.query.maximum_priority")},
        {"priority before service",
         [](auto& q) {
             q.maximum_priority = 255;
             q.service = "x";
         },
         invalid("logs.query.maximum_priority")},
        {"service", [](auto& q) { q.service = "getty@tty1.service"; }, kPass},
        {"service failing the unit-name rule", [](auto& q) { q.service = "sshd"; },
         invalid("services.unit.name")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogsQueryPayload query;
        query.since_minutes = 60;
        query.limit = 50;
        c.edit(query);
        test_support::expect_rule(validate_logs_query(query), c.want);
    }
}

LogEntryPayload valid_entry() {
    return {.timestamp_microseconds = 1'765'000'000'000'000,
            .priority = 6,
            .message = "Started Session 4 of User root.",
            .service = "session-4.scope",
            .identifier = "systemd",
            .process_id = 1,
            .boot_id = "0b4c1a2f8d3e4b6f9a7c5d1e2f3a4b5c"};
}

TEST(ValidateLogsListing, EntryChecksInOrder) {
    using Edit = std::function<void(LogEntryPayload&)>;
    const struct {
        const char* name;
        Edit edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"valid", [](auto&) {}, kPass},
        {"no metadata",
         [](auto& e) {
             e.service.reset();
             e.identifier.reset();
             e.boot_id.reset();
             e.process_id.reset();
         },
         kPass},
        {"timestamp 0", [](auto& e) { e.timestamp_microseconds = 0; }, invalid("logs.entry")},
        {"priority 8", [](auto& e) { e.priority = 8; }, invalid("logs.entry")},
        {"empty message", [](auto& e) { e.message.clear(); }, invalid("logs.entry")},
        {"message of 8192 bytes", [](auto& e) { e.message = std::string(8'192, 'm'); }, kPass},
        {"message of 8193 bytes", [](auto& e) { e.message = std::string(8'193, 'm'); },
         invalid("logs.entry.message")},
        {"message with control characters", [](auto& e) { e.message = "a\tb\x1b[0m\n"; }, kPass},
        {"empty boot_id", [](auto& e) { e.boot_id = ""; }, invalid("logs.entry.metadata")},
        {"identifier of 513 bytes", [](auto& e) { e.identifier = std::string(513, 'i'); },
         invalid("logs.entry.metadata")},
        {"service of 512 bytes", [](auto& e) { e.service = std::string(512, 's'); }, kPass},
        {"long message before empty service",
         [](auto& e) {
             e.message = std::string(8'193, 'm');
             e.service = "";
         },
         invalid("logs.entry.message")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LogEntryPayload> entries{valid_entry(), valid_entry()};
        c.edit(entries.back());
        test_support::expect_rule(validate_logs_listing(entries), c.want);
    }
}

TEST(ValidateLogsListing, LimitBeforeAnyEntry) {
    test_support::expect_rule(validate_logs_listing({}), kPass);
    std::vector<LogEntryPayload> entries(200, valid_entry());
    test_support::expect_rule(validate_logs_listing(entries), kPass);
    entries.push_back(valid_entry());
    entries.front().timestamp_microseconds = 0;
    test_support::expect_rule(validate_logs_listing(entries), too_many("logs.listing.entries"));
}

}  // namespace
}  // namespace quorvane::validation
