#include "core/pairing/canonical_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::pairing::canonical_json {
namespace {

using test_support::read_fixture;

TEST(CanonicalJson, MatchesThePublishedVectors) {
    for (const char* name : {"arrays", "french", "structures", "unicode", "values", "weird"}) {
        SCOPED_TRACE(name);
        const std::string file = std::string(name) + ".json";
        auto out = to_vec(read_fixture("jcs/input/" + file));
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(*out, read_fixture("jcs/output/" + file));
    }
}

TEST(CanonicalJson, OrdersMembersAndWritesNoWhiteSpace) {
    const struct {
        const char* input;
        const char* want;
    } cases[] = {
        {"{}", "{}"},
        {"[]", "[]"},
        {R"({"b": {}, "a": []})", R"({"a":[],"b":{}})"},
        {R"({"b":1,"a":2,"ab":3,"A":4})", R"({"A":4,"a":2,"ab":3,"b":1})"},
        // U+1F600 is D83D DE00 in UTF-16 and so sorts before U+FB01.
        {"{\"\xEF\xAC\x81\":1,\"\xF0\x9F\x98\x80\":2}",
         "{\"\xF0\x9F\x98\x80\":2,\"\xEF\xAC\x81\":1}"},
        {R"({"z":{"y":1,"x":[3,{"d":1,"c":2}]},"a":0})",
         R"({"a":0,"z":{"x":[3,{"c":2,"d":1}],"y":1}})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {"\"\\u001f\x7f/\"", "\"\\u001f\x7f/\""},
        {R"("\"\\\b\f\n\r\t")", R"("\"\\\b\f\n\r\t")"},
        {" [true , false, null] ", "[true,false,null]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto out = to_vec(c.input);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(*out, c.want);
    }
}

TEST(CanonicalJson, WritesNumbersInTheEcmascriptForm) {
    const struct {
        const char* input;
        const char* want;
    } cases[] = {
        {"-0", "0"},
        {"-0.0", "0"},
        {"1e21", "1e+21"},
        {"1e20", "100000000000000000000"},
        {"0.000001", "0.000001"},
        {"1e-7", "1e-7"},
        {"9007199254740993", "9007199254740992"},
        {"18446744073709551615", "18446744073709552000"},
        {"-9223372036854775808", "-9223372036854776000"},
        {"123.456", "123.456"},
        {"1.5e-10", "1.5e-10"},
        {"-2.5e+30", "-2.5e+30"},
        {"5e-324", "5e-324"},
        {"1e-400", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto out = to_vec(c.input);
        ASSERT_TRUE(out) << out.error().message();
        EXPECT_EQ(*out, c.want);
    }
}

TEST(CanonicalJson, RefusesWhatHasNoCanonicalForm) {
    std::string out;
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        auto r = write_number(out, v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid float value");
    }
    EXPECT_EQ(to_vec("1e400").error().message(), "invalid float value");
    EXPECT_FALSE(to_vec("{\"a\":1"));
    EXPECT_FALSE(to_vec("[1] 2"));
    EXPECT_FALSE(to_vec("\"\xff\""));
}

}  // namespace
}  // namespace quorvane::pairing::canonical_json
