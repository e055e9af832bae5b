// The journal of the container's real journald: entries that systemd-cat and logger write under
// a unit of the case's own are found with their priority, unit and identifier.

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

TEST(BootedJournal, EntriesOfSystemdCatAndLoggerAreFoundWithTheirFields) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const std::string unit = "qla-booted-journal.service";
    // Both senders stay until their input ends, a second after the line, so journald still
    // finds the sender's unit when it reads the message (a sender that is gone has no unit any
    // more).
    const auto wrote = BootedSystem::run(
        {"systemd-run", "--quiet", "--wait", "--collect", "--unit=" + unit, "/bin/sh", "-c",
         "(echo booted-cat-warning; sleep 1) | systemd-cat -t qla-booted-cat -p warning; "
         "(echo booted-logger-error; sleep 1) | logger -t qla-booted-logger -p user.err"});
    ASSERT_EQ(wrote.status, 0) << wrote.err;

    const struct {
        const char* message;
        const char* identifier;
        int priority;
    } wanted[] = {{"booted-cat-warning", "qla-booted-cat", 4},
                  {"booted-logger-error", "qla-booted-logger", 3}};
    json::array entries;
    const auto has_message = [&](const char* message) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& entry) { return entry.at("message") == message; });
    };
    // The manager's own lines about the unit ("Started", "Deactivated") may be there before the
    // unit's: wait for every line wanted.
    ASSERT_TRUE(test_support::eventually(
        [&] {
            const auto answer =
                BootedSystem::post("/v1/logs/query", "logs.query",
                                   R"({"since_minutes":10,"limit":50,"service":")" + unit + "\"}");
            if (answer.status != 200) return false;
            entries = answer.payload.at("entries").as_array();
            return std::all_of(std::begin(wanted), std::end(wanted),
                               [&](const auto& want) { return has_message(want.message); });
        },
        10s))
        << json::serialize(entries);
    for (const auto& want : wanted) {
        SCOPED_TRACE(want.message);
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.at("message") == want.message;
        });
        ASSERT_NE(found, entries.end()) << json::serialize(entries);
        EXPECT_EQ(found->at("priority").to_number<int>(), want.priority);
        EXPECT_EQ(found->at("service"), json::string_view(unit));
        EXPECT_EQ(found->at("identifier"), want.identifier);
    }

    // The priority filter keeps the error and drops the warning.
    const auto errors = BootedSystem::post(
        "/v1/logs/query", "logs.query",
        R"({"since_minutes":10,"limit":50,"maximum_priority":3,"service":")" + unit + "\"}");
    ASSERT_EQ(errors.status, 200) << errors.body;
    const auto& kept = errors.payload.at("entries").as_array();
    ASSERT_EQ(kept.size(), 1U) << errors.body;
    EXPECT_EQ(kept[0].at("message"), "booted-logger-error");
}

}  // namespace
}  // namespace quorvane::booted_test
