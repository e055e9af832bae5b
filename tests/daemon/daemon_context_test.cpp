#include "daemon/daemon_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane::daemon {
namespace {

TEST(DaemonContext, PathsFollowTheStateDirectory) {
    auto config = config::AgentConfig::builtin_default();
    config.state_directory = "/srv/other-state";
    system_facts::SystemFacts facts;
    facts.device_id = base::Uuid::new_v4();
    const auto& state = build_daemon_context(config, facts);
    EXPECT_EQ(state.stores.telemetry_database_path, "/srv/other-state/telemetry.sqlite3");
    EXPECT_EQ(state.stores.credential_store.file(), "/srv/other-state/credentials.json");
    EXPECT_EQ(state.stores.relay_credential_store.state_directory(), "/srv/other-state");
    EXPECT_EQ(state.tools.root_helper_socket_path, "/run/quorvane-linux-agent-root.sock");
    EXPECT_FALSE(std::filesystem::exists("/srv/other-state"));  // nothing is touched
}

}  // namespace
}  // namespace quorvane::daemon
