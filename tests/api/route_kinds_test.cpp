// The message kinds of the local API, read from the route table: the one list of them.

#include "core/api/router.hpp"
#include "core/protocol/message_kinds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::api {
namespace {

bool same_kinds(const protocol::MessageKinds& a, const protocol::MessageKinds& b) {
    return a.request == b.request && a.response == b.response;
}

// A root route's path is its daemon twin's with "root-" before the area: /v1/root-files/list.
bool root_twins(std::string_view a, std::string_view b) {
    constexpr std::string_view kPrefix = "/v1/";
    const auto rooted = [&](std::string_view path) {
        return std::string(kPrefix) + "root-" + std::string(path.substr(kPrefix.size()));
    };
    return rooted(a) == b || rooted(b) == a;
}

TEST(MessageKinds, EveryRouteHasItsOwnKinds) {
    const auto table = route_table();
    for (const auto& route : table) {
        SCOPED_TRACE(route.path);
        // GET routes have no request body, so no request kind; every route has its reply's.
        EXPECT_EQ(route.kinds.request.empty(), route.method == Method::Get);
        EXPECT_FALSE(route.kinds.response.empty());
        // Only a route's root and daemon forms share their kinds.
        for (const auto& other : table) {
            if (&other == &route || !same_kinds(other.kinds, route.kinds)) continue;
            EXPECT_TRUE(root_twins(route.path, other.path)) << other.path;
        }
    }
}

TEST(MessageKinds, DottedLowerCaseAndDistinct) {
    std::vector<protocol::MessageKinds> pairs;
    for (const auto& route : route_table()) {
        if (std::ranges::none_of(pairs,
                                 [&](const auto& p) { return same_kinds(p, route.kinds); })) {
            pairs.push_back(route.kinds);
        }
    }
    std::vector<std::string_view> all;
    for (const auto& k : pairs) {
        if (!k.request.empty()) all.push_back(k.request);
        all.push_back(k.response);
    }
    for (auto kind : all) {
        SCOPED_TRACE(std::string(kind));
        for (char c : kind) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '.' || c == '_');
        EXPECT_EQ(std::count(all.begin(), all.end(), kind), 1);
        EXPECT_NE(kind, protocol::kinds::kFailure);
    }
    EXPECT_EQ(protocol::kinds::kIdentity.request, "");
    EXPECT_EQ(protocol::kinds::kAccountsAuthorizedKeys.request, "accounts.authorized_keys.query");
}

}  // namespace
}  // namespace quorvane::api
