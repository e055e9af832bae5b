#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_process.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon {
namespace {

namespace bj = boost::json;
using daemon_test::run_agent_binary;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::vector<std::string> keys(const bj::object& object) {
    std::vector<std::string> out;
    for (const auto& member : object) out.emplace_back(member.key());
    return out;
}

class PrintIdentity : public ::testing::Test {
protected:
    daemon_test::Finished print() {
        write_file(dir_ / "agent.toml", "state_directory = \"/nonexistent/unused\"\n");
        return run_agent_binary({"--config", (dir_ / "agent.toml").string(), "print-identity",
                                 "--state-dir", state().string()});
    }
    std::filesystem::path state() const { return dir_.path() / "state"; }
    TempDir dir_;
};

TEST_F(PrintIdentity, PrintsTheCheckedEnvelopeOfAFreshIdentity) {
    auto run = print();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("{\n"));
    EXPECT_TRUE(run.out.ends_with("}\n"));
    EXPECT_FALSE(run.out.ends_with("\n\n"));
    EXPECT_NE(run.out.find("\n  \"kind\": \"identity\",\n"), std::string::npos);

    const auto envelope = bj::parse(run.out).as_object();
    EXPECT_EQ(keys(envelope), (std::vector<std::string>{"protocol_version", "message_id", "sent_at",
                                                        "kind", "payload"}));
    EXPECT_EQ(envelope.at("protocol_version").as_int64(), 1);
    EXPECT_TRUE(envelope.at("sent_at").as_string().ends_with("Z"));
    const auto& payload = envelope.at("payload").as_object();
    EXPECT_EQ(keys(payload), (std::vector<std::string>{"device_id", "boot_id", "agent_version",
                                                       "agent_build", "hostname", "architecture",
                                                       "operating_system", "capabilities"}));
    EXPECT_EQ(payload.at("device_id").as_string(), read_file(state() / "device-id").substr(0, 36));
    EXPECT_EQ(payload.at("agent_version").as_string(), "1.0.0");
    EXPECT_EQ(keys(payload.at("operating_system").as_object()),
              (std::vector<std::string>{"id", "version_id", "pretty_name", "kernel_release"}));
    const auto& capabilities = payload.at("capabilities").as_array();
    ASSERT_EQ(capabilities.size(), 21u);
    EXPECT_EQ(keys(capabilities.at(0).as_object()),
              (std::vector<std::string>{"id", "version", "risk", "requires_elevation"}));

    // The same device on the next run, with a new message id.
    auto again = print();
    ASSERT_EQ(again.status, 0) << again.err;
    const auto second = bj::parse(again.out).as_object();
    EXPECT_EQ(second.at("payload").at("device_id"), payload.at("device_id"));
    EXPECT_NE(second.at("message_id"), envelope.at("message_id"));
}

TEST_F(PrintIdentity, AnUnusableIdentityPrintsNothing) {
    std::filesystem::create_directories(state());
    std::filesystem::create_symlink("/nonexistent", state() / "device-id");
    auto run = print();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: stable identity check failed\n")) << run.err;
}

}  // namespace
}  // namespace quorvane::daemon
