#include "core/system_facts/payload_json.hpp"

#include "core/system_facts/replies.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvane::system_facts {
namespace {

SystemFacts sample_facts() {
    SystemFacts facts;
    facts.device_id = *base::Uuid::parse("0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a");
    facts.boot_id = *base::Uuid::parse("4B7E0C4C7A594E439B0B0E3B5D3C8A11");
    facts.agent_version = "1.0.0";
    facts.agent_build = 1;
    facts.hostname = "box";
    facts.architecture = "x86_64";
    facts.operating_system = {"fedora", "39", "Fedora Linux 39", "6.5.6"};
    facts.capabilities = {{"files.read", 1, payloads::CapabilityRisk::ReadOnly, false},
                          {"terminal.root", 1, payloads::CapabilityRisk::Destructive, true}};
    return facts;
}

template <class T>
std::string compact(const T& value) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, value);
    return out;
}

TEST(PayloadJson, IdentityMembersInOrder) {
    EXPECT_EQ(compact(sample_facts()),
              R"({"device_id":"0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a",)"
              R"("boot_id":"4b7e0c4c-7a59-4e43-9b0b-0e3b5d3c8a11","agent_version":"1.0.0",)"
              R"("agent_build":1,"hostname":"box","architecture":"x86_64",)"
              R"("operating_system":{"id":"fedora","version_id":"39",)"
              R"("pretty_name":"Fedora Linux 39","kernel_release":"6.5.6"},)"
              R"("capabilities":[{"id":"files.read","version":1,"risk":"read_only",)"
              R"("requires_elevation":false},{"id":"terminal.root","version":1,)"
              R"("risk":"destructive","requires_elevation":true}]})");
}

TEST(PayloadJson, HeartbeatCarriesTheCounterAndDigest) {
    const auto heartbeat = heartbeat_payload(sample_facts(), 7, 42);
    EXPECT_EQ(compact(heartbeat),
              R"({"device_id":"0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a",)"
              R"("boot_id":"4b7e0c4c-7a59-4e43-9b0b-0e3b5d3c8a11","sequence":7,)"
              R"("uptime_seconds":42,"state":"ready","agent_version":"1.0.0",)"
              R"("capabilities_digest":")" +
                  heartbeat.capabilities_digest + R"("})");
    EXPECT_EQ(heartbeat.capabilities_digest.size(), 44u);
}

TEST(PayloadJson, InventoryUsesTheAgentsStartTime) {
    const auto booted = base::DateTime::from_unix(1'700'000'000, 0);
    const auto observed = base::DateTime::from_unix(1'700'000'100, 500'000'000);
    const auto inventory = inventory_payload(sample_facts(), observed, booted, SystemRoot());
    EXPECT_EQ(inventory.booted_at, booted);
    EXPECT_TRUE(inventory.filesystems.empty());
    EXPECT_GE(inventory.logical_processor_count, 1u);
    const auto text = compact(inventory);
    EXPECT_NE(text.find(R"("observed_at":"2023-11-14T22:15:00.500Z")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("booted_at":"2023-11-14T22:13:20Z","filesystems":[]})"),
              std::string::npos)
        << text;
}

TEST(Uptime, TruncatesAndNeverGoesNegative) {
    const auto start = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    EXPECT_EQ(uptime_seconds(start, start + std::chrono::milliseconds(1999)), 1u);
    EXPECT_EQ(uptime_seconds(start, start - std::chrono::seconds(5)), 0u);
}

}  // namespace
}  // namespace quorvane::system_facts
