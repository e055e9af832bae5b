#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json_test_records.hpp"

namespace json = quorvane::json;
using namespace quorvane::test_support::json_records;

TEST(JsonWriter, EscapesStringsTheJsonWay) {
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"quotation mark, tab and U+0001", "a\"b\tc\x01", R"("a\"b\tc\u0001")"},
        {"backslash", "a\\b", R"("a\\b")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other control characters in lower-case hex", std::string("\x00\x1f\x1b", 3),
         R"("\u0000\u001f\u001b")"},
        {"solidus and DEL unchanged", "/\x7f", "\"/\x7f\""},
        {"non-ASCII as UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"bytes that are not UTF-8 become U+FFFD", "a\xff\xc3", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},
        {"a surrogate encoded in UTF-8 is not UTF-8", "\xed\xa0\x80",
         "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::write(c.text), c.want);
        // Whatever was written reads back as valid JSON.
        EXPECT_TRUE(json::read<std::string>(json::write(c.text), {.mode = json::Mode::Tree}));
    }
}

TEST(JsonWriter, CompactMembersInDeclarationOrder) {
    Control c{Action::Stop, "n", std::nullopt, {"a", "b"}, std::nullopt};
    // The absent full_name is left out, the absent prefix written as null.
    EXPECT_EQ(json::write(c), R"({"action":"stop","name":"n","groups":["a","b"],"prefix":null})");
    c.full_name = "F";
    c.prefix = 24;
    EXPECT_EQ(json::write(c),
              R"({"action":"stop","name":"n","full_name":"F","groups":["a","b"],"prefix":24})");
    EXPECT_EQ(json::write(Empty{}), "{}");
    EXPECT_EQ(json::write(Nested{}), R"({"entries":[],"control":null})");
    auto back = json::read<Control>(json::write(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c);
}

TEST(JsonWriter, Numbers) {
    Widths w;
    w.u8 = 255;
    w.u64 = std::numeric_limits<std::uint64_t>::max();
    w.i64 = std::numeric_limits<std::int64_t>::min();
    w.f64 = 0.1;
    w.flag = true;
    EXPECT_EQ(json::write(w), R"({"u8":255,"u16":0,"u32":0,"u64":18446744073709551615,)"
                              R"("i64":-9223372036854775808,"f64":0.1,"flag":true})");
    EXPECT_EQ(json::write(2.0), "2.0");
    EXPECT_EQ(json::write(-1.5e300), "-1.5e+300");
    EXPECT_EQ(json::write(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(json::write(std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, PrettyForFilesPeopleRead) {
    std::vector<Control> list{
        {Action::Start, "a", std::nullopt, {"x", "y"}, 8},
        {Action::Stop, "b", std::nullopt, {}, std::nullopt},
    };
    EXPECT_EQ(json::write_pretty(list),
              "[\n"
              "  {\n"
              "    \"action\": \"start\",\n"
              "    \"name\": \"a\",\n"
              "    \"groups\": [\n"
              "      \"x\",\n"
              "      \"y\"\n"
              "    ],\n"
              "    \"prefix\": 8\n"
              "  },\n"
              "  {\n"
              "    \"action\": \"stop\",\n"
              "    \"name\": \"b\",\n"
              "    \"groups\": [],\n"
              "    \"prefix\": null\n"
              "  }\n"
              "]");
    EXPECT_EQ(json::write_pretty(std::vector<Control>{}), "[]");
    EXPECT_EQ(json::write_pretty(Empty{}), "{}");
    auto back = json::read<std::vector<Control>>(json::write_pretty(list));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, list);
}

TEST(JsonWriter, HandWrittenMessagesShareTheCommaRules) {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("operation");
    w.string("logs_query");
    w.key("query");
    json::write_value(w, ListRequest{"/", std::nullopt});
    w.key("list");
    w.begin_array();
    w.unsigned_integer(1);
    w.signed_integer(-2);
    w.raw(R"({"a":1})");
    w.end_array();
    w.end_object();
    EXPECT_EQ(out, R"({"operation":"logs_query","query":{"path":"/","execution_user":null},)"
                   R"("list":[1,-2,{"a":1}]})");
}
