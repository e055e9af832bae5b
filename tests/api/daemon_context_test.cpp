/*
 * Checks that routers built from one daemon context work on the same heartbeat counter and
 * credential store lock, and what a new context starts with. make_state builds the context from
 * the built-in configuration, a directory and a random device id, and hands over ownership. The
 * context must outlive the routers, which reach it through context(). The last two tests cover the
 * locked table and the keyed hash without a context.
 */
#include "core/api/daemon_context.hpp"

#include "core/api/locked_table.hpp"
#include "core/api/router.hpp"

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "support/test_context.hpp"

namespace quorvane::api {
namespace {

// One context for the process: the routers see it, nothing copies it.
static_assert(!std::is_copy_constructible_v<DaemonContext>);
static_assert(!std::is_move_constructible_v<DaemonContext>);

// Returned by pointer, because the context can be neither copied nor moved.
std::unique_ptr<DaemonContext> make_state(const std::filesystem::path& directory) {
    auto config = config::AgentConfig::builtin_default();
    config.state_directory = directory;
    system_facts::SystemFacts facts;
    facts.device_id = base::Uuid::new_v4();
    return test_support::daemon_context(config, facts);
}

// The HTTPS router and the relay's router are built from the one context.
TEST(DaemonContext, RoutersShareTheCounterAndTheStoreLock) {
    const auto state = make_state("/tmp/quorvane-state-test-unused");
    // Declared after the context, so that the routers and then the pool are destroyed before it.
    boost::asio::thread_pool pool(1);
    const Router https = build_router(*state, pool);
    const Router relay = build_router(*state, pool);
    // 1, 2 and 3 across the two routers mean one counter; one for each router would give 1, 1, 2.
    EXPECT_EQ(https.context().tables.next_heartbeat_sequence(), 1u);
    EXPECT_EQ(relay.context().tables.next_heartbeat_sequence(), 2u);
    EXPECT_EQ(https.context().tables.next_heartbeat_sequence(), 3u);
    EXPECT_EQ(&https.context().stores.credential_store.lock(),
              &relay.context().stores.credential_store.lock());
    EXPECT_EQ(&state->stores.credential_store.lock(), &state->stores.relay_credential_store.lock());
    EXPECT_EQ(state->device_id, state->facts.device_id);
}

TEST(DaemonContext, StartsFresh) {
    const auto before = base::DateTime::now();
    const auto context = make_state("/tmp/quorvane-state-test-unused");
    const DaemonContext& state = *context;
    EXPECT_LE(before, state.start_time);
    EXPECT_LE(state.start_instant, std::chrono::steady_clock::now());
    EXPECT_EQ(state.tables.next_heartbeat_sequence(), 1u);
}

TEST(LockedTable, ABrokenLockRefusesLaterWork) {
    LockedTable<std::string> table;
    const auto id = base::Uuid::new_v4();
    EXPECT_TRUE(table.with([&](auto& map) { map[id] = "x"; }));
    EXPECT_EQ(table.with([&](auto& map) { return map.at(id); }), "x");
    // The exception passes through to the caller, and the table then refuses: false for work
    // without a result, an empty optional for work with one.
    EXPECT_THROW(table.with([](auto&) { throw std::runtime_error("holder fails"); }),
                 std::runtime_error);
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
