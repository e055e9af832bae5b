/*
 * Pins the table of capabilities: its size, the form of its ids and which of them are not
 * advertised, so that a change to the table has to be made here as well.
 */
#include "core/protocol/capabilities.hpp"

#include "core/validation/shared_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(Capabilities, EveryIdIsOneAClientMayRequestAndAppearsOnce) {
    std::vector<std::string> ids;
    for (const auto& c : protocol::kAllCapabilities) ids.emplace_back(c.id);
    EXPECT_EQ(ids.size(), 23u);
    // The pairing request's own rule: well-formed ids, none repeated.
    EXPECT_TRUE(validation::check_capability_list(ids, "capabilities"));
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::ranges::count(id, '.'), 1);
    }
}

TEST(Capabilities, OnlyTheDesktopPairGoesUnadvertised) {
    std::vector<std::string_view> unadvertised;
    for (const auto& c : protocol::kAllCapabilities) {
        if (!c.advertised) unadvertised.push_back(c.id);
    }
    // The vectors are compared in order, so desktop.control also has to come before desktop.view
    // in the table.
    EXPECT_EQ(unadvertised, (std::vector<std::string_view>{"desktop.control", "desktop.view"}));
}

}  // namespace
}  // namespace quorvane
