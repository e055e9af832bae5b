#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json_test_records.hpp"

namespace json = quorvane::json;
using namespace quorvane::test_support::json_records;
using quorvane::base::Uuid;

namespace {

constexpr json::ReadOptions kTree = json::kTreeReading;
constexpr char kId[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kTags =
    "expected one of `opened`, `accepted`, `closed`, `write_accepted`, `failure`";
const std::string kCodes =
    "expected one of `not_found`, `forbidden`, `capacity`, `already_exists`, `invalid`, "
    "`failed`";

std::string outcome(std::string_view text, const json::ReadOptions& options = kTree) {
    auto r = json::read<Response>(text, options);
    if (!r) return r.error().message();
    return "ok " + json::write(*r);
}

}  // namespace

TEST(JsonEnum, StringFormByExactName) {
    const struct {
        std::string text;
        std::string want;
    } cases[] = {
        {R"({"action":"restart","name":""})", "ok"},
        {R"({"action":"Restart","name":""})",
         "unknown variant `Restart`, expected one of `start`, `stop`, `restart`, `enable`, "
         "`disable` at line 1 column 19"},
        {R"({"action":" stop","name":""})", "unknown"},
        {R"({"action":"stop ","name":""})", "unknown"},
        {R"({"action":"update","name":""})", "unknown"},
        {R"({"action":0,"name":""})", "invalid type: integer `0`, expected a string"},
        {R"({"action":null,"name":""})", "invalid type: unit value, expected a string"},
        {R"({"action":{"stop":null},"name":""})", "invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = json::read<Control>(c.text);
        const std::string got = r ? "ok" : r.error().message();
        EXPECT_EQ(got.substr(0, c.want.size()), c.want);
    }
    EXPECT_EQ(json::enum_name(Action::Enable), "enable");
    EXPECT_EQ(json::enum_from_name<Action>("disable"), Action::Disable);
    EXPECT_FALSE(json::enum_from_name<Action>("DISABLE"));
}

TEST(JsonEnum, SingleMemberObjectFormWhereAllowed) {
    const struct {
        const char* value;
        json::Mode mode;
        std::string want;
    } cases[] = {
        {R"("restart")", json::Mode::Direct, "ok"},
        {R"({"restart":null})", json::Mode::Direct, "ok"},
        {R"({"restart":{}})", json::Mode::Direct, "invalid type: map, expected unit"},
        {R"({"restart":{}})", json::Mode::Tree, "ok"},
        {R"({"restart":{"a":1}})", json::Mode::Tree, "invalid type: map, expected unit"},
        {R"({"restart":1})", json::Mode::Tree, "invalid type: integer `1`, expected unit"},
        {R"({})", json::Mode::Tree, "invalid value: map, expected map with a single key"},
        {R"({"stop":null,"start":null})", json::Mode::Tree,
         "invalid value: map, expected map with a single key"},
        {R"({"Restart":null})", json::Mode::Tree, "unknown variant `Restart`"},
        {R"(0)", json::Mode::Tree, "invalid type: integer `0`, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + (c.mode == json::Mode::Tree ? " tree" : " direct"));
        const std::string text = std::string(R"({"name":"n","action":)") + c.value + "}";
        auto r = json::read<Control>(text, {.mode = c.mode, .enum_object_form = true});
        const std::string got = r ? "ok" : r.error().text();
        EXPECT_EQ(got.substr(0, c.want.size()), c.want);
        if (r) {
            EXPECT_EQ(r->action, Action::Restart);
        }
    }
}

TEST(JsonVariant, TagMayStandAnywhere) {
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"tag after the field", R"({"code":"forbidden","result":"failure"})",
         R"(ok {"result":"failure","code":"forbidden"})"},
        {"further members ignored", R"({"result":"accepted","session_id":"x","a":[{"b":1}]})",
         R"(ok {"result":"accepted"})"},
        {"tag between members",
         std::string(R"({"x":1,"result":"opened","session_id":"urn:uuid:)") + kId + "\"}",
         std::string(R"(ok {"result":"opened","session_id":")") + kId + "\"}"},
        {"code in object form", R"({"result":"failure","code":{"capacity":null}})",
         R"(ok {"result":"failure","code":"capacity"})"},
        {"code in object form with {}", R"({"result":"failure","code":{"capacity":{}}})",
         R"(ok {"result":"failure","code":"capacity"})"},
        {"largest offset", R"({"result":"write_accepted","next_offset":18446744073709551615})",
         R"(ok {"result":"write_accepted","next_offset":18446744073709551615})"},
        {"array of the tag alone", R"(["closed"])", R"(ok {"result":"closed"})"},
        {"array with the field", std::string(R"(["opened",")") + kId + "\"]",
         std::string(R"(ok {"result":"opened","session_id":")") + kId + "\"}"},
        {"trailing white space", "{\"result\":\"closed\"} \n", R"(ok {"result":"closed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.text), c.want);
    }
}

TEST(JsonVariant, RefusalsNameWhatFailed) {
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"empty body", "", "EOF while parsing a value at line 1 column 0"},
        {"null", "null",
         "invalid type: unit value, expected internally tagged enum Response at line 1 column 4"},
        {"empty object", "{}", "missing field `result` at line 1 column 2"},
        {"empty array", "[]", "missing field `result` at line 1 column 2"},
        {"tag twice", R"({"result":"closed","result":"closed"})",
         "duplicate field `result` at line 1 column 27"},
        {"tag in other case", R"({"result":"Opened"})",
         "unknown variant `Opened`, " + kTags + " at line 1 column 18"},
        {"tag as a number", R"({"result":1})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
        {"field missing", R"({"result":"opened"})", "missing field `session_id`"},
        {"field twice",
         std::string(R"({"result":"opened","session_id":")") + kId + R"(","session_id":")" + kId +
             "\"}",
         "duplicate field `session_id`"},
        {"first duplicate's own error first",
         R"({"result":"opened","session_id":1,"session_id":1})",
         "invalid type: integer `1`, expected a formatted UUID string"},
        {"UUID null", R"({"result":"opened","session_id":null})",
         "invalid type: unit value, expected a formatted UUID string"},
        {"offset -1", R"({"result":"write_accepted","next_offset":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"offset 1.5", R"({"result":"write_accepted","next_offset":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {"code 1", R"({"result":"failure","code":{"capacity":1}})",
         "invalid type: integer `1`, expected unit"},
        {"code in other case", R"({"result":"failure","code":"Failed"})",
         "unknown variant `Failed`, " + kCodes},
        {"code empty object", R"({"result":"failure","code":{}})",
         "invalid value: map, expected map with a single key"},
        {"code of two keys", R"({"result":"failure","code":{"failed":null,"invalid":null}})",
         "invalid value: map, expected map with a single key"},
        {"code a number", R"({"result":"failure","code":3})",
         "invalid type: integer `3`, expected string or map"},
        {"array without the field", R"(["opened"])",
         "invalid length 0, expected struct variant Response::Opened with 1 element"},
        {"array with two fields", std::string(R"(["opened",")") + kId + R"(",")" + kId + "\"]",
         "invalid length 2, expected 1 element in sequence"},
        {"array for a variant without fields", R"(["closed",1,2])",
         "invalid length 2, expected 0 elements in sequence"},
        {"trailing characters", R"({"result":"closed"}x)",
         "trailing characters at line 1 column 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.text), c.want);
    }
}

TEST(JsonVariant, RequestWithSeveralFields) {
    const std::string owner = std::string("\"") + kId + "\"";
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"tag last, optional missing",
         R"({"rows":24,"columns":80,"owner":)" + owner + R"(,"operation":"open"})", true},
        {"no fields, unknown members", R"({"operation":"processes_list","owner":1,"x":[{}]})",
         true},
        {"columns 65535",
         R"({"operation":"open","owner":)" + owner + R"(,"columns":65535,"rows":0})", true},
        {"columns 65536",
         R"({"operation":"open","owner":)" + owner + R"(,"columns":65536,"rows":0})", false},
        {"columns 80.0", R"({"operation":"open","owner":)" + owner + R"(,"columns":80.0,"rows":0})",
         false},
        {"columns 8e1", R"({"operation":"open","owner":)" + owner + R"(,"columns":8e1,"rows":0})",
         false},
        {"columns as a string",
         R"({"operation":"open","owner":)" + owner + R"(,"columns":"80","rows":0})", false},
        {"owner twice",
         R"({"operation":"open","owner":)" + owner + R"(,"owner":)" + owner +
             R"(,"columns":1,"rows":0})",
         false},
        {"owner braces",
         R"({"operation":"open","owner":"{)" + std::string(kId) + R"(}","columns":1,"rows":0})",
         true},
        {"owner URN in upper case",
         R"({"operation":"open","owner":"URN:UUID:)" + std::string(kId) +
             R"(","columns":1,"rows":0})",
         false},
        {"bytes", R"({"operation":"write","data":[0,255]})", true},
        {"empty bytes", R"({"operation":"write","data":[]})", true},
        {"byte 256", R"({"operation":"write","data":[256]})", false},
        {"byte -1", R"({"operation":"write","data":[-1]})", false},
        {"byte 1.5", R"({"operation":"write","data":[1.5]})", false},
        {"bytes as base64", R"({"operation":"write","data":"AAE="})", false},
        {"array with null for the optional", R"(["open",)" + owner + R"(,80,24,null])", true},
        {"array without the optional", R"(["open",)" + owner + R"(,80,24])", false},
        {"array for no fields with an element", R"(["processes_list",1])", false},
        {"array for no fields", R"(["processes_list"])", true},
        {"second object", R"({"operation":"processes_list"}{})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(json::read<Request>(c.text, kTree)), c.accepted);
    }
    auto open = json::read<Request>(
        R"({"rows":24,"columns":80,"owner":)" + owner + R"(,"operation":"open"})", kTree);
    ASSERT_TRUE(open);
    ASSERT_TRUE(std::holds_alternative<Open>(*open));
    EXPECT_EQ(std::get<Open>(*open).columns, 80);
    EXPECT_FALSE(std::get<Open>(*open).execution_user);
}

TEST(JsonVariant, DirectReadingKeepsPositionsOfFieldErrors) {
    auto r = json::read<Response>(R"({"result":"opened"})", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "missing field `session_id` at line 1 column 19");
}

TEST(JsonVariant, EveryWrittenMessageReadsBack) {
    const Response values[] = {
        Opened{*Uuid::parse(kId)},
        Accepted{},
        Closed{},
        WriteAccepted{18446744073709551615ULL},
        Failure{FailureCode::NotFound},
        Failure{FailureCode::Forbidden},
        Failure{FailureCode::Capacity},
        Failure{FailureCode::AlreadyExists},
        Failure{FailureCode::Invalid},
        Failure{FailureCode::Failed},
    };
    for (const auto& v : values) {
        const std::string text = json::write(v);
        SCOPED_TRACE(text);
        auto back = json::read<Response>(text, kTree);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, v);
    }
    const Request requests[] = {
        Open{*Uuid::parse(kId), 80, 24, std::nullopt},
        Open{*Uuid::parse(kId), 0, 65535, "a\"\\\x01\t\xc3\xa9"},
        Write{{0, 1, 255}},
        ProcessesList{},
    };
    for (const auto& v : requests) {
        const std::string text = json::write(v);
        SCOPED_TRACE(text);
        auto back = json::read<Request>(text, kTree);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, v);
    }
    EXPECT_EQ(json::write(requests[0]), std::string(R"({"operation":"open","owner":")") + kId +
                                            R"(","columns":80,"rows":24,"execution_user":null})");
    EXPECT_EQ(json::write(requests[2]), R"({"operation":"write","data":[0,1,255]})");
}
