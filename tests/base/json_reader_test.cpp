#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json_test_records.hpp"

namespace json = quorvane::json;
using namespace quorvane::test_support::json_records;
using json::ReadErrorKind;

namespace {

// Error text without position, for tables where only the kind of failure matters.
template <class T>
std::string failure_of(std::string_view text, const json::ReadOptions& options = {}) {
    auto r = json::read<T>(text, options);
    if (r) return "accepted";
    return r.error().message();
}

}  // namespace

TEST(JsonText, OneValueSurroundedByWhiteSpaceOnly) {
    const struct {
        const char* name;
        std::string text;
        std::string want;  // message, or "accepted"
    } cases[] = {
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"white space only", " \t\r\n", "EOF while parsing a value at line 2 column 0"},
        {"trailing white space", "{\"path\":\"/\"} \n\t\r", "accepted"},
        {"leading white space", "\n {\"path\":\"/\"}", "accepted"},
        {"second value", "{\"path\":\"/\"}{}", "trailing characters at line 1 column 13"},
        {"trailing letter", "{\"path\":\"/\"} x", "trailing characters at line 1 column 14"},
        {"form feed is not white space", "{\"path\":\"/\"}\f",
         "trailing characters at line 1 column 13"},
        {"unclosed", "{\"path\":\"/\"", "EOF while parsing at line 1 column 11"},
        {"trailing comma", "{\"path\":\"/\",}", "syntax error at line 1 column 12"},
        {"comment", "{\"path\":\"/\"} // x", "trailing characters at line 1 column 14"},
        {"raw control character in a string", "{\"path\":\"a\x01\"}",
         "syntax error at line 1 column 10"},
        {"bad escape", "{\"path\":\"\\x\"}", "syntax error at line 1 column 10"},
        {"lone surrogate escape", "{\"path\":\"\\ud800\"}", "syntax error at line 1 column 15"},
        {"leading zero", "{\"path\":\"/\",\"n\":01}", "syntax error at line 1 column 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of<ListRequest>(c.text), c.want);
    }
}

TEST(JsonText, NestingIsLimitedCountingSkippedValues) {
    auto nest = [](std::size_t levels) {
        // The record is level 1, so the member value holds levels - 1 arrays.
        return "{\"path\":\"/\",\"x\":" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    EXPECT_TRUE(json::read<ListRequest>(nest(127)));
    auto deep = json::read<ListRequest>(nest(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().kind(), ReadErrorKind::RecursionLimit);
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded");
    // The same limit in tree reading, and a caller's own limit.
    EXPECT_FALSE(json::read<ListRequest>(nest(128), {.mode = json::Mode::Tree}));
    EXPECT_FALSE(json::read<ListRequest>(nest(5), {.max_depth = 4}));
    EXPECT_TRUE(json::read<ListRequest>(nest(4), {.max_depth = 4}));
}

TEST(JsonIntegers, ExactWidths) {
    const struct {
        const char* member;
        const char* value;
        std::string want;
    } cases[] = {
        {"u8", "255", "accepted"},
        {"u8", "256", "invalid value: integer `256`, expected u8"},
        {"u16", "65535", "accepted"},
        {"u16", "65536", "invalid value: integer `65536`, expected u16"},
        {"u32", "4294967295", "accepted"},
        {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"u32", "-1", "invalid value: integer `-1`, expected u32"},
        {"u32", "1.0", "invalid type: floating point `1.0`, expected u32"},
        {"u32", "1e0", "invalid type: floating point `1e0`, expected u32"},
        {"u32", "1E2", "invalid type: floating point `1E2`, expected u32"},
        {"u32", "-0", "invalid value: integer `-0`, expected u32"},
        {"u32", "\"1\"", "invalid type: string \"1\", expected u32"},
        {"u32", "null", "invalid type: unit value, expected u32"},
        {"u32", "true", "invalid type: boolean `true`, expected u32"},
        {"u64", "18446744073709551615", "accepted"},
        {"u64", "18446744073709551616",
         "invalid value: integer `18446744073709551616`, expected u64"},
        {"u64", "99999999999999999999999",
         "invalid value: integer `99999999999999999999999`, expected u64"},
        {"i64", "-9223372036854775808", "accepted"},
        {"i64", "9223372036854775807", "accepted"},
        {"i64", "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"i64", "-9223372036854775809",
         "invalid value: integer `-9223372036854775809`, expected i64"},
        {"i64", "-0", "invalid value: integer `-0`, expected i64"},
        {"i64", "-5", "accepted"},
        {"f64", "1", "accepted"},
        {"f64", "-0.5e-3", "accepted"},
        {"f64", "1e400", "invalid value: floating point `1e400`, expected f64"},
        {"f64", "\"1\"", "invalid type: string \"1\", expected f64"},
        {"flag", "false", "accepted"},
        {"flag", "0", "invalid type: integer `0`, expected a boolean"},
        {"flag", "null", "invalid type: unit value, expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.value);
        const std::string text = std::string("{\"") + c.member + "\":" + c.value + "}";
        auto r = json::read<Widths>(text);
        EXPECT_EQ(r ? std::string("accepted") : r.error().text(), c.want);
        if (!r) {
            EXPECT_EQ(r.error().path(), c.member);
        }
    }
    auto values = json::read<Widths>(
        R"({"u8":7,"u64":18446744073709551615,"i64":-9223372036854775808,"f64":2.5})");
    ASSERT_TRUE(values);
    EXPECT_EQ(values->u8, 7);
    EXPECT_EQ(values->u64, 18446744073709551615ULL);
    EXPECT_EQ(values->i64, INT64_MIN);
    EXPECT_EQ(values->f64, 2.5);
}

TEST(JsonStrings, DecodedAndCheckedForUtf8WhenRead) {
    auto r = json::read<ListRequest>(R"({"path":"a\"\\\/\b\f\n\r\t\u0001\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->path, "a\"\\/\b\f\n\r\t\x01\xc3\xa9\xf0\x9f\x98\x80");

    const struct {
        const char* name;
        std::string text;
        json::Mode mode;
        bool accepted;
    } cases[] = {
        {"invalid UTF-8 in a read string", "{\"path\":\"\xff\"}", json::Mode::Direct, false},
        {"overlong form", "{\"path\":\"\xc0\xaf\"}", json::Mode::Direct, false},
        {"encoded surrogate", "{\"path\":\"\xed\xa0\x80\"}", json::Mode::Direct, false},
        {"invalid UTF-8 in a skipped string", "{\"path\":\"/\",\"x\":[\"\xff\"]}",
         json::Mode::Direct, true},
        {"invalid UTF-8 in a skipped string, tree reading", "{\"path\":\"/\",\"x\":[\"\xff\"]}",
         json::Mode::Tree, false},
        {"invalid UTF-8 in a known key", "{\"pa\xfft\":\"/\"}", json::Mode::Direct, false},
        {"four-byte UTF-8", "{\"path\":\"\xf0\x9f\x98\x80\"}", json::Mode::Direct, true},
        {"invalid UTF-8 in a read string, tool output", "{\"path\":\"\xff\"}",
         json::Mode::ToolOutput, true},
        {"invalid UTF-8 in a known key, tool output", "{\"pa\xfft\":\"/\"}", json::Mode::ToolOutput,
         false},
        {"invalid UTF-8 in a skipped key, tool output", "{\"path\":\"/\",\"\xff\":1}",
         json::Mode::ToolOutput, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(json::read<ListRequest>(c.text, {.mode = c.mode})), c.accepted);
    }
    // Tool output keeps the bytes as printed, escapes decoded.
    auto raw = json::read<ListRequest>("{\"path\":\"/a\xff\\n\xc3(\"}", json::kToolOutputReading);
    ASSERT_TRUE(raw) << raw.error().message();
    EXPECT_EQ(raw->path, "/a\xff\n\xc3(");
    EXPECT_EQ(failure_of<ListRequest>(R"({"path":null})"),
              "invalid type: unit value, expected a string at line 1 column 12");
    EXPECT_EQ(failure_of<ListRequest>(R"({"path":5})"),
              "invalid type: integer `5`, expected a string at line 1 column 9");
}

TEST(JsonRecords, ObjectForm) {
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"members in any order", R"({"execution_user":"u","path":"/"})", "accepted"},
        {"optional given as null", R"({"path":"/","execution_user":null})", "accepted"},
        {"optional missing", R"({"path":"/"})", "accepted"},
        {"unknown member of any value",
         R"({"x":[{"a":[1,{"b":null}]},"s",1.5e3,-0,true],"path":"/"})", "accepted"},
        {"unknown member given twice", R"({"x":1,"x":2,"path":"/"})", "accepted"},
        {"required missing", R"({"execution_user":"u"})",
         "missing field `path` at line 1 column 22"},
        {"required null", R"({"path":null})",
         "invalid type: unit value, expected a string at line 1 column 12"},
        {"field twice", R"({"path":"/","path":"/"})", "duplicate field `path` at line 1 column 18"},
        {"optional twice", R"({"path":"/","execution_user":null,"execution_user":null})",
         "duplicate field `execution_user` at line 1 column 50"},
        {"names are case-sensitive", R"({"Path":"/"})", "missing field `path` at line 1 column 12"},
        {"a string", R"("/")",
         "invalid type: string \"/\", expected struct ListRequest at line 1 column 3"},
        {"null", "null",
         "invalid type: unit value, expected struct ListRequest at line 1 column 4"},
        {"a number", "1",
         "invalid type: integer `1`, expected struct ListRequest at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of<ListRequest>(c.text), c.want);
    }
    auto r = json::read<ListRequest>(R"({"execution_user":"u","path":"/"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (ListRequest{"/", "u"}));
}

TEST(JsonRecords, ArrayForm) {
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"every member", R"(["/","u"])", "accepted"},
        {"trailing optional as null", R"(["/",null])", "accepted"},
        {"trailing optional left out where allowed", R"(["/"])", "accepted"},
        {"empty", "[]",
         "invalid length 0, expected struct ListRequest with 2 elements at line 1 column 2"},
        {"too many", R"(["/",null,1])",
         "invalid length 3, expected struct ListRequest with 2 elements at line 1 column 12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of<ListRequest>(c.text), c.want);
    }
    const std::string eleven = R"(["a","b","c","d","e","f","g","h","i","j","k")";
    EXPECT_TRUE(json::read<Twelve>(eleven + R"(,"l"])"));
    EXPECT_EQ(failure_of<Twelve>(eleven + "]"),
              "invalid length 11, expected struct Twelve with 12 elements at line 1 column 45");
    EXPECT_EQ(json::read<Twelve>(eleven + R"(,"l","m"])").error().text(),
              "invalid length 13, expected struct Twelve with 12 elements");
    // Optional members without a rule of their own are not left out of the array form.
    EXPECT_EQ(json::read<Control>(R"(["stop","n",null,[]])").error().text(),
              "invalid length 4, expected struct Control with 5 elements");
    // A record read from objects only refuses its array form as the wrong type.
    EXPECT_TRUE(json::read<ObjectOnly>(R"({"path":"/"})"));
    EXPECT_EQ(failure_of<ObjectOnly>(R"(["/"])"),
              "invalid type: sequence, expected struct ObjectOnly at line 1 column 5");
}

TEST(JsonRecords, RecordWithoutFields) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"{}", true},    {R"({"a":1,"a":[{}]})", true},
        {"[]", true},    {"[1]", false},
        {"null", false}, {"\"\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(static_cast<bool>(json::read<Empty>(c.text)), c.accepted);
    }
    EXPECT_EQ(json::read<Empty>("[1]").error().text(),
              "invalid length 1, expected struct Empty with 0 elements");
}

TEST(JsonRecords, RepeatedUnknownMembersRefusedWhereTheRecordSaysSo) {
    EXPECT_EQ(failure_of<Head>(R"({"protocol_version":1,"kind":"k","payload":{},"x":1,"x":1})"),
              "duplicate field `x` at line 1 column 55");
    EXPECT_EQ(json::read<Head>(R"({"kind":"k","kind":"k","protocol_version":1,"payload":{}})")
                  .error()
                  .kind(),
              ReadErrorKind::DuplicateField);
    EXPECT_TRUE(json::read<Head>(R"({"protocol_version":1,"kind":"k","payload":{},"x":1})"));
}

TEST(JsonRecords, DefaultedAndNestedMembers) {
    auto c = json::read<Control>(R"({"action":"stop","name":"n"})");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_TRUE(c->groups.empty());
    EXPECT_FALSE(c->prefix);
    EXPECT_EQ(failure_of<Control>(R"({"action":"stop","name":"n","groups":null})"),
              "invalid type: unit value, expected a sequence at line 1 column 41");

    auto bad = json::read<Nested>(R"({"entries":[{"path":"/"},{"path":7}],"control":null})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().path(), "entries[1].path");
    bad = json::read<Nested>(R"({"entries":[],"control":{"action":"x","name":""}})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().path(), "control.action");
    EXPECT_EQ(json::read<Nested>(R"({"entries":null})").error().text(),
              "invalid type: unit value, expected a sequence");
}

TEST(JsonRawValue, KeepsTheExactTextOfTheValue) {
    const std::string text =
        "{\"kind\":\"k\",\"payload\": {\"a\" : [1.0, -0, 1e2], \"a\":\"\\u00e9\"} ,"
        "\"protocol_version\":2}";
    auto head = json::read<Head>(text);
    ASSERT_TRUE(head) << head.error().message();
    EXPECT_EQ(head->payload.text, "{\"a\" : [1.0, -0, 1e2], \"a\":\"\\u00e9\"}");
    EXPECT_EQ(head->protocol_version, 2u);
    // Written back unchanged, and readable on its own.
    EXPECT_EQ(json::write(head->payload), head->payload.text);
    EXPECT_TRUE(json::read<json::RawValue>(head->payload));
    auto scalar = json::read<Head>(R"({"kind":"k","payload":null,"protocol_version":1})");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(scalar->payload.text, "null");
}

TEST(JsonErrors, PositionsCountLinesAndColumns) {
    auto r = json::read<ListRequest>("{\n  \"path\": 1\n}");
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().position());
    EXPECT_EQ(*r.error().position(), (json::Position{2, 11}));
    EXPECT_EQ(r.error().message(),
              "invalid type: integer `1`, expected a string at line 2 column 11");
}
