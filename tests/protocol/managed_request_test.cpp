#include "core/protocol/managed_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace protocol = quorvane::protocol;

namespace {
constexpr char kId[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
}

TEST(ManagedRequestRead, FormsAndRefusals) {
    const std::string id = std::string("\"") + kId + "\"";
    const struct {
        const char* name;
        std::string text;
        std::string want;  // "ok" or the reader's message
    } cases[] = {
        {"object",
         R"({"version":1,"requestID":)" + id +
             R"(,"method":"POST","path":"/v1/files/list","body":"e30="})",
         "ok"},
        {"members in any order with an unknown one",
         R"({"body":"","path":"/v1/identity","x":{"y":[]},"method":"GET","requestID":)" + id +
             R"(,"version":1})",
         "ok"},
        {"array", "[1," + id + R"(,"GET","/v1/identity",""])", "ok"},
        {"array of six", "[1," + id + R"(,"GET","/v1/identity","",1])",
         "invalid length 6, expected struct ManagedRequest with 5 elements"},
        {"requestId in other case",
         R"({"version":1,"requestId":)" + id +
             R"(,"method":"GET","path":"/v1/identity","body":""})",
         "missing field `requestID`"},
        {"version 256",
         R"({"version":256,"requestID":)" + id + R"(,"method":"GET","path":"/","body":""})",
         "invalid value: integer `256`, expected u8"},
        {"member twice",
         R"({"version":1,"version":1,"requestID":)" + id +
             R"(,"method":"GET","path":"/","body":""})",
         "duplicate field `version`"},
        {"unknown member twice",
         R"({"a":1,"a":1,"version":1,"requestID":)" + id +
             R"(,"method":"GET","path":"/","body":""})",
         "duplicate field `a`"},
        {"body as an object",
         R"({"version":1,"requestID":)" + id + R"(,"method":"GET","path":"/","body":{}})",
         "invalid type: map, expected a string"},
        {"trailing characters", "[1," + id + R"(,"GET","/",""] x)", "trailing characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = protocol::read_managed_request(c.text);
        EXPECT_EQ(r ? std::string("ok") : r.error().text(), c.want);
    }
}

TEST(ManagedRequestWrite, MembersInDeclarationOrderAndBack) {
    protocol::ManagedRequest request{1, *quorvane::base::Uuid::parse(kId), "POST", "/v1/files/list",
                                     "e30="};
    const std::string text = protocol::write_managed_request(request);
    EXPECT_EQ(text, std::string(R"({"version":1,"requestID":")") + kId +
                        R"(","method":"POST","path":"/v1/files/list","body":"e30="})");
    auto back = protocol::read_managed_request(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, request);
}
