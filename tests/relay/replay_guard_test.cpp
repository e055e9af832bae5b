#include "core/relay/replay_guard.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::relay {
namespace {

base::Uuid id_of(std::uint32_t n) {
    base::Uuid::Bytes bytes{};
    bytes[0] = 0xaa;
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return base::Uuid(bytes);
}

TEST(RelayReplayGuard, RefusesARepeatWithoutChangingAnything) {
    RelayReplayGuard guard;
    EXPECT_TRUE(remember_message_id(guard, id_of(1)));
    EXPECT_TRUE(remember_message_id(guard, id_of(2)));
    EXPECT_FALSE(remember_message_id(guard, id_of(1)));
    EXPECT_EQ(guard.size(), 2u);
    // The repeat kept id 1 at the front: filling up evicts it first.
    for (std::uint32_t n = 3; n <= kReplayGuardCapacity + 1; ++n) {
        ASSERT_TRUE(remember_message_id(guard, id_of(n)));
    }
    EXPECT_FALSE(guard.contains(id_of(1)));
    EXPECT_TRUE(guard.contains(id_of(2)));
}

TEST(RelayReplayGuard, HoldsExactly4096Ids) {
    RelayReplayGuard guard;
    for (std::uint32_t n = 1; n <= kReplayGuardCapacity; ++n) {
        ASSERT_TRUE(remember_message_id(guard, id_of(n)));
    }
    EXPECT_EQ(guard.size(), 4096u);
    EXPECT_TRUE(guard.contains(id_of(1)));
    EXPECT_FALSE(remember_message_id(guard, id_of(1)));

    EXPECT_TRUE(remember_message_id(guard, id_of(4097)));
    EXPECT_EQ(guard.size(), 4096u);
    // The first id is forgotten and accepted again; the second is still held.
    EXPECT_FALSE(remember_message_id(guard, id_of(2)));
    EXPECT_TRUE(remember_message_id(guard, id_of(1)));
    EXPECT_FALSE(guard.contains(id_of(2)));
}

TEST(RelayReplayGuard, ComparesIdsAsValues) {
    RelayReplayGuard guard;
    EXPECT_TRUE(
        remember_message_id(guard, *base::Uuid::parse("1b4e28ba-2fa1-41d2-883f-0016d3cca427")));
    EXPECT_FALSE(
        remember_message_id(guard, *base::Uuid::parse("{1B4E28BA-2FA1-41D2-883F-0016D3CCA427}")));
    EXPECT_FALSE(
        remember_message_id(guard, *base::Uuid::parse("1b4e28ba2fa141d2883f0016d3cca427")));
    EXPECT_TRUE(
        guard.contains(*base::Uuid::parse("urn:uuid:1b4e28ba-2fa1-41d2-883f-0016d3cca427")));
}

}  // namespace
}  // namespace quorvane::relay
