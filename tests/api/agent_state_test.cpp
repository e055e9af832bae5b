/*
 * Builds agent states from the built-in configuration and checks what copies share, where the
 * paths point and what a new state starts with. The state tests go through make_state, which takes
 * only a directory, and that directory need not exist. The last two tests cover the locked table
 * and the keyed hash without a state.
 */
#include "core/api/agent_state.hpp"

#include "core/api/locked_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvane::api {
namespace {

AgentState make_state(const std::filesystem::path& directory) {
    auto config = config::AgentConfig::builtin_default();
    config.state_directory = directory;
    system_facts::SystemFacts facts;
    facts.device_id = base::Uuid::new_v4();
    return AgentState::create(config, facts);
}

TEST(AgentState, CopiesShareTheCounterAndTheStoreLock) {
    const auto state = make_state("/tmp/quorvane-state-test-unused");
    const AgentState copy = state;  // NOLINT(performance-unnecessary-copy-initialization)
    // The calls alternate between the two objects, so 1, 2, 3 can only come from one counter
    // behind both; separate counters would give 1, 1, 2.
    EXPECT_EQ(state.next_heartbeat_sequence(), 1u);
    EXPECT_EQ(copy.next_heartbeat_sequence(), 2u);
    EXPECT_EQ(state.next_heartbeat_sequence(), 3u);
    EXPECT_EQ(&state.credential_store.lock(), &copy.credential_store.lock());
    EXPECT_EQ(&state.credential_store.lock(), &state.relay_credential_store.lock());
    EXPECT_EQ(state.device_id, state.facts.device_id);
}

TEST(AgentState, PathsFollowTheStateDirectory) {
    const auto state = make_state("/srv/other-state");
    EXPECT_EQ(state.telemetry_database_path, "/srv/other-state/telemetry.sqlite3");
    EXPECT_EQ(state.credential_store.file(), "/srv/other-state/credentials.json");
    EXPECT_EQ(state.relay_credential_store.state_directory(), "/srv/other-state");
    EXPECT_EQ(state.root_helper_socket_path, "/run/quorvane-linux-agent-root.sock");
    EXPECT_FALSE(std::filesystem::exists("/srv/other-state"));  // nothing is touched
}

TEST(AgentState, StartsFresh) {
    const auto before = base::DateTime::now();
    const auto state = make_state("/tmp/quorvane-state-test-unused");
    // The wall clock time is bounded from below and the steady one from above, each against a
    // reading of its own clock.
    EXPECT_LE(before, state.start_time);
    EXPECT_LE(state.start_instant, std::chrono::steady_clock::now());
    EXPECT_EQ(state.next_heartbeat_sequence(), 1u);
}

TEST(LockedTable, ABrokenLockRefusesLaterWork) {
    LockedTable<std::string> table;
    const auto id = base::Uuid::new_v4();
    EXPECT_TRUE(table.with([&](auto& map) { map[id] = "x"; }));
    EXPECT_EQ(table.with([&](auto& map) { return map.at(id); }), "x");
    EXPECT_THROW(table.with([](auto&) { throw std::runtime_error("holder fails"); }),
                 std::runtime_error);
    // The exception reached the caller and left the table refusing: work without a result now
    // yields false, and work with one yields an empty optional.
    EXPECT_FALSE(table.with([](auto&) {}));
    EXPECT_EQ(table.with([](auto& map) { return map.size(); }), std::nullopt);
}

TEST(KeyedUuidHash, EachMapHasItsOwnKey) {
    const auto id = base::Uuid::new_v4();
    KeyedUuidHash a;
    KeyedUuidHash b;
    EXPECT_EQ(a(id), a(id));
    EXPECT_NE(a(id), b(id));  // equal only with probability 2^-64
}

}  // namespace
}  // namespace quorvane::api
