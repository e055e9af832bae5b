#include "core/validation/telemetry_rules.hpp"

#include "core/base/rfc3339.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::HealthSamplePayload;
using payloads::TelemetryQueryPayload;
using test_support::invalid;
using test_support::RuleFailure;
using test_support::too_many;

base::DateTime at(const char* text) {
    return base::parse_rfc3339(text).value();
}

HealthSamplePayload sample(std::int64_t unix_seconds) {
    HealthSamplePayload s;
    s.observed_at = base::DateTime::from_unix(unix_seconds, 0);
    s.uptime_seconds = 60;
    s.cpu_usage_percent = 12.5;
    s.load_average_1 = 0.5;
    s.memory_total_bytes = 8 << 20;
    s.memory_available_bytes = 4 << 20;
    s.swap_total_bytes = 1 << 20;
    s.swap_free_bytes = 1 << 20;
    s.mandatory_access_control = "selinux";
    return s;
}

TEST(ValidateTelemetryQuery, RangeAndLimitAreOneCheck) {
    const std::optional<RuleFailure> pass;
    const auto bad = invalid("telemetry.query");
    const struct {
        const char* name;
        TelemetryQueryPayload query;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"a day, limit 1", {at("2026-03-01T00:00:00Z"), at("2026-03-02T00:00:00Z"), 1}, pass},
        {"limit 5000", {at("2026-03-01T00:00:00Z"), at("2026-03-02T00:00:00Z"), 5000}, pass},
        {"limit 0", {at("2026-03-01T00:00:00Z"), at("2026-03-02T00:00:00Z"), 0}, bad},
        {"limit 5001", {at("2026-03-01T00:00:00Z"), at("2026-03-02T00:00:00Z"), 5001}, bad},
        {"equal instants", {at("2026-03-01T02:00:00+02:00"), at("2026-03-01T00:00:00Z"), 10}, bad},
        {"one nanosecond apart",
         {at("2026-03-01T00:00:00Z"), at("2026-03-01T00:00:00.000000001Z"), 10},
         pass},
        {"reversed", {at("2026-03-02T00:00:00Z"), at("2026-03-01T00:00:00Z"), 10}, bad},
        {"a leap second before the next day",
         {at("2016-12-31T23:59:60.5Z"), at("2017-01-01T00:00:00Z"), 10},
         pass},
        {"the next day before a leap second",
         {at("2017-01-01T00:00:00Z"), at("2016-12-31T23:59:60Z"), 10},
         bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(validate_telemetry_query(c.query), c.want);
    }
}

TEST(ValidateTelemetryListing, LimitThenSamplesThenOrder) {
    const std::optional<RuleFailure> pass;
    const auto health = invalid("system.health");
    const auto order = invalid("telemetry.listing.order");
    const auto listing = [](std::vector<HealthSamplePayload> samples, auto change) {
        change(samples);
        return validate_telemetry_listing(samples);
    };
    const auto two = [] { return std::vector{sample(100), sample(110)}; };
    const struct {
        const char* name;
        std::function<Result<>()> rule;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"empty", [&] { return listing({}, [](auto&) {}); }, pass},
        {"two samples", [&] { return listing(two(), [](auto&) {}); }, pass},
        {"zero uptime", [&] { return listing(two(), [](auto& s) { s[1].uptime_seconds = 0; }); },
         health},
        {"no memory",
         [&] {
             return listing(two(), [](auto& s) {
                 s[0].memory_total_bytes = 0;
                 s[0].memory_available_bytes = 0;
             });
         },
         health},
        {"more memory available than there is",
         [&] { return listing(two(), [](auto& s) { s[0].memory_available_bytes = 9 << 20; }); },
         health},
        {"all memory available",
         [&] { return listing(two(), [](auto& s) { s[0].memory_available_bytes = 8 << 20; }); },
         pass},
        {"more swap free than there is",
         [&] { return listing(two(), [](auto& s) { s[0].swap_free_bytes = 2 << 20; }); }, health},
        {"no swap at all",
         [&] {
             return listing(two(), [](auto& s) {
                 s[0].swap_total_bytes = 0;
                 s[0].swap_free_bytes = 0;
             });
         },
         pass},
        {"cpu 100", [&] { return listing(two(), [](auto& s) { s[0].cpu_usage_percent = 100; }); },
         pass},
        {"cpu 100.5",
         [&] { return listing(two(), [](auto& s) { s[0].cpu_usage_percent = 100.5; }); }, health},
        {"negative zero load",
         [&] { return listing(two(), [](auto& s) { s[0].load_average_15 = -0.0; }); }, pass},
        {"negative load",
         [&] { return listing(two(), [](auto& s) { s[0].load_average_5 = -0.01; }); }, health},
        {"infinite load",
         [&] {
             return listing(two(), [](auto& s) {
                 s[0].load_average_1 = std::numeric_limits<double>::infinity();
             });
         },
         health},
        {"cpu not a number",
         [&] { return listing(two(), [](auto& s) { s[0].cpu_usage_percent = std::nan(""); }); },
         health},
        {"no access control",
         [&] { return listing(two(), [](auto& s) { s[0].mandatory_access_control.reset(); }); },
         pass},
        {"access control of 64 bytes",
         [&] {
             return listing(two(),
                            [](auto& s) { s[0].mandatory_access_control = std::string(64, 'm'); });
         },
         pass},
        {"access control of 65 bytes",
         [&] {
             return listing(two(),
                            [](auto& s) { s[0].mandatory_access_control = std::string(65, 'm'); });
         },
         health},
        {"empty access control",
         [&] { return listing(two(), [](auto& s) { s[0].mandatory_access_control = ""; }); },
         health},
        {"equal times",
         [&] { return listing(two(), [](auto& s) { s[1].observed_at = s[0].observed_at; }); },
         order},
        {"times one nanosecond apart",
         [&] {
             return listing(two(),
                            [](auto& s) { s[1].observed_at = base::DateTime::from_unix(100, 1); });
         },
         pass},
        {"times going back",
         [&] {
             return listing({sample(110), sample(100)}, [](auto&) {});
         },
         order},
        {"a bad later sample wins over a bad order",
         [&] {
             return listing({sample(110), sample(100)}, [](auto& s) { s[1].uptime_seconds = 0; });
         },
         health},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(c.rule(), c.want);
    }
}

TEST(ValidateTelemetryListing, CountIsCheckedBeforeAnySample) {
    std::vector<HealthSamplePayload> samples;
    for (std::int64_t i = 0; i < 5000; ++i) samples.push_back(sample(1000 + i));
    EXPECT_TRUE(validate_telemetry_listing(samples));
    samples.push_back(sample(0));
    samples.front().uptime_seconds = 0;
    test_support::expect_rule(validate_telemetry_listing(samples),
                              too_many("telemetry.listing.samples"));
}

}  // namespace
}  // namespace quorvane::validation
