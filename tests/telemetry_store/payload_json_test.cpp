#include "core/base/json/codec.hpp"
#include "core/payloads/health_records.hpp"
#include "core/payloads/telemetry_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quorvane::payloads {
namespace {

HealthSamplePayload sample() {
    HealthSamplePayload s;
    s.device_id = base::Uuid::parse("6F1C2A4E-9B3D-4C8E-A1F2-0D9E8C7B6A50").value();
    s.observed_at = base::DateTime::from_unix(1'700'000'000, 123'000'000);
    s.uptime_seconds = 591;
    s.cpu_usage_percent = 12.5;
    s.load_average_1 = 1.97;
    s.load_average_5 = 1.0;
    s.load_average_15 = 0.1 + 0.2;
    s.memory_total_bytes = 25274454016;
    s.memory_available_bytes = 24664940544;
    s.swap_total_bytes = 0;
    s.swap_free_bytes = 0;
    s.network_received_bytes = UINT64_MAX;
    s.network_transmitted_bytes = 67589;
    s.failed_service_count = 2;
    s.reboot_required = false;
    s.mandatory_access_control = "SELinux enforcing";
    return s;
}

TEST(HealthSampleJson, WritesSixteenMembersCompactInOrder) {
    EXPECT_EQ(json::write(sample()),
              R"({"device_id":"6f1c2a4e-9b3d-4c8e-a1f2-0d9e8c7b6a50",)"
              R"("observed_at":"2023-11-14T22:13:20.123Z","uptime_seconds":591,)"
              R"("cpu_usage_percent":12.5,"load_average_1":1.97,"load_average_5":1.0,)"
              R"("load_average_15":0.30000000000000004,"memory_total_bytes":25274454016,)"
              R"("memory_available_bytes":24664940544,"swap_total_bytes":0,"swap_free_bytes":0,)"
              R"("network_received_bytes":18446744073709551615,"network_transmitted_bytes":67589,)"
              R"("failed_service_count":2,"reboot_required":false,)"
              R"("mandatory_access_control":"SELinux enforcing"})");
}

TEST(HealthSampleJson, NonFiniteFloatsAndAbsentAccessControlAreNull) {
    HealthSamplePayload s = sample();
    s.load_average_1 = std::numeric_limits<double>::infinity();
    s.load_average_5 = -std::numeric_limits<double>::infinity();
    s.cpu_usage_percent = std::numeric_limits<double>::quiet_NaN();
    s.mandatory_access_control.reset();
    s.observed_at = base::DateTime::from_unix(1'700'000'000, 5);
    const std::string text = json::write(s);
    EXPECT_NE(text.find(R"("observed_at":"2023-11-14T22:13:20.000000005Z")"), std::string::npos);
    EXPECT_NE(text.find(R"("cpu_usage_percent":null,"load_average_1":null,"load_average_5":null,)"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(R"("mandatory_access_control":null})")) << text;
}

TEST(HealthSampleJson, ReadsBackWhatItWrites) {
    auto back = json::read<HealthSamplePayload>(json::write(sample()));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, sample());
}

TEST(TelemetryQueryJson, ReadsAnObjectOrAnArray) {
    const base::DateTime from = base::DateTime::from_unix(1'700'000'000, 0);
    const base::DateTime to = base::DateTime::from_unix(1'700'003'600, 500'000'000);
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"object", R"({"from":"2023-11-14T22:13:20Z","to":"2023-11-14T23:13:20.5Z","limit":100})"},
        {"members in any order, unknown ones skipped",
         R"({"limit":100,"x":[{"y":1}],"to":"2023-11-14T23:13:20.5Z","x":2,)"
         R"("from":"2023-11-15T00:13:20+02:00"})"},
        {"array", R"(["2023-11-14T22:13:20Z","2023-11-14T23:13:20.500Z",100])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto query = json::read<TelemetryQueryPayload>(c.text);
        ASSERT_TRUE(query) << query.error().message();
        EXPECT_EQ(query->from, from);
        EXPECT_EQ(query->to, to);
        EXPECT_EQ(query->limit, 100u);
    }
}

TEST(TelemetryQueryJson, RefusesWhatIsNotAQuery) {
    const struct {
        const char* name;
        const char* text;
        const char* want;  // the start of the reader's text; empty: the time reader's own
    } cases[] = {
        {"no limit", R"({"from":"2023-11-14T22:13:20Z","to":"2023-11-14T23:13:20Z"})",
         "missing field `limit`"},
        {"from twice",
         R"({"from":"2023-11-14T22:13:20Z","from":"2023-11-14T22:13:20Z","to":"x","limit":1})",
         "duplicate field `from`"},
        {"a string", R"("query")",
         "invalid type: string \"query\", expected struct TelemetryQueryPayload"},
        {"short array", R"(["2023-11-14T22:13:20Z","2023-11-14T23:13:20Z"])",
         "invalid length 2, expected struct TelemetryQueryPayload with 3 elements"},
        {"negative limit",
         R"({"from":"2023-11-14T22:13:20Z","to":"2023-11-14T23:13:20Z","limit":-1})",
         "invalid value"},
        {"no time", R"({"from":"yesterday","to":"2023-11-14T23:13:20Z","limit":1})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto query = json::read<TelemetryQueryPayload>(c.text);
        ASSERT_FALSE(query);
        if (*c.want == '\0') {
            EXPECT_EQ(query.error().kind(), json::ReadErrorKind::InvalidValue);
        } else {
            EXPECT_TRUE(query.error().text().starts_with(c.want)) << query.error().text();
        }
    }
}

TEST(TelemetryListingJson, WritesSamplesThenTruncated) {
    TelemetryListingPayload listing{.samples = {sample()}, .truncated = true};
    const std::string text = json::write(listing);
    EXPECT_TRUE(text.starts_with(R"({"samples":[{"device_id":")")) << text;
    EXPECT_TRUE(text.ends_with(R"("SELinux enforcing"}],"truncated":true})")) << text;
    EXPECT_EQ(json::write(TelemetryListingPayload{}), R"({"samples":[],"truncated":false})");
}

}  // namespace
}  // namespace quorvane::payloads
