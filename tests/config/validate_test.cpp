#include "core/config/load.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::config {
namespace {

TEST(ValidateConfig, BuiltinDefaultPasses) {
    const AgentConfig config = AgentConfig::builtin_default();
    EXPECT_EQ(config.state_directory, "/var/lib/quorvane-linux-agent");
    EXPECT_EQ(config.transport_mode, TransportMode::Disabled);
    EXPECT_TRUE(config.validate());
}

TEST(ValidateConfig, RulesOnEachValue) {
    const struct {
        const char* name;
        void (*change)(AgentConfig&);
        bool valid;
    } cases[] = {
        {"relative state directory", [](AgentConfig& c) { c.state_directory = "var/lib/x"; },
         false},
        {"empty state directory", [](AgentConfig& c) { c.state_directory = ""; }, false},
        {"root as state directory", [](AgentConfig& c) { c.state_directory = "/"; }, true},
        {"port 0", [](AgentConfig& c) { c.port = 0; }, false},
        {"port 1", [](AgentConfig& c) { c.port = 1; }, true},
        {"log filter of 160 bytes", [](AgentConfig& c) { c.log_filter = std::string(160, 'a'); },
         true},
        {"log filter of 161 bytes", [](AgentConfig& c) { c.log_filter = std::string(161, 'a'); },
         false},
        {"log filter of spaces", [](AgentConfig& c) { c.log_filter = "   "; }, false},
        {"log filter of unicode spaces", [](AgentConfig& c) { c.log_filter = "\u3000\u00a0"; },
         false},
        {"log filter with a tab", [](AgentConfig& c) { c.log_filter = "info\twarn"; }, false},
        {"log filter ending in a line feed", [](AgentConfig& c) { c.log_filter = "info\n"; },
         false},
        {"log filter with a C1 control", [](AgentConfig& c) { c.log_filter = "info\u0085"; },
         false},
        {"log filter with surrounding spaces", [](AgentConfig& c) { c.log_filter = " info "; },
         true},
        {"plain websocket relay", [](AgentConfig& c) { c.relay_url = "ws://relay.example"; },
         false},
        {"upper-case scheme", [](AgentConfig& c) { c.relay_url = "WSS://relay.example"; }, false},
        {"scheme alone", [](AgentConfig& c) { c.relay_url = "wss://"; }, true},
        {"relay url of 512 bytes",
         [](AgentConfig& c) { c.relay_url = "wss://" + std::string(506, 'a'); }, true},
        {"relay url of 513 bytes",
         [](AgentConfig& c) { c.relay_url = "wss://" + std::string(507, 'a'); }, false},
        {"relay url with DEL", [](AgentConfig& c) { c.relay_url = "wss://a\x7f"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentConfig config = AgentConfig::builtin_default();
        c.change(config);
        auto valid = config.validate();
        EXPECT_EQ(static_cast<bool>(valid), c.valid);
        if (!valid) {
            EXPECT_EQ(valid.error().message(), "config contains an invalid value");
        }
    }
}

// The relay URL is checked even when no relay runs.
TEST(ValidateConfig, ParseRunsTheChecks) {
    auto config = parse("state_directory = \"/s\"\nrelay_url = \"ws://relay\"\n");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().kind(), ConfigErrorKind::InvalidValue);
    auto relative = parse("state_directory = \"state\"\n");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().kind(), ConfigErrorKind::InvalidValue);
    auto port_zero = parse("state_directory = \"/s\"\nport = 0\n");
    ASSERT_FALSE(port_zero);
    EXPECT_EQ(port_zero.error().message(), "config contains an invalid value");
}

}  // namespace
}  // namespace quorvane::config
