#include "core/payloads/users_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

TEST(UserPayloads, ResolvedUserRoundTripsInBothForms) {
    const std::string user =
        R"({"username":"alice","uid":1000,"gid":1000,"home_directory":"/home/alice",)"
        R"("shell":"/bin/bash"})";
    EXPECT_EQ(rewritten<UserResolvedPayload>(user), user);
    EXPECT_EQ(rewritten<UserResolvedPayload>(R"(["alice",1000,1000,"/home/alice","/bin/bash"])"),
              user);
    EXPECT_EQ(rewritten<UserResolvedPayload>(
                  R"({"username":"alice","uid":4294967296,"gid":1,"home_directory":"/",)"
                  R"("shell":"/"})"),
              "error: invalid value: integer `4294967296`, expected u32");
}

TEST(UserPayloads, ResolveRequestNeedsItsUserName) {
    EXPECT_EQ(rewritten<UserResolvePayload>(R"({"username":"bob","x":null})"),
              R"({"username":"bob"})");
    EXPECT_EQ(rewritten<UserResolvePayload>("{}"), "error: missing field `username`");
    EXPECT_EQ(rewritten<UserResolvePayload>(R"({"username":null})"),
              "error: invalid type: unit value, expected a string");
}

}  // namespace
}  // namespace quorvane::payloads
