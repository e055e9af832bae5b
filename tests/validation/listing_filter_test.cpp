#include "core/validation/listing_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::validation {
namespace {

// A record of a name and a value: names key the records, a value of 0 or past 9 breaks the rule
// (reported by its own field, so the first failure can be told apart).
struct Record {
    std::string name;
    int value = 1;
    friend bool operator==(const Record&, const Record&) = default;
};

Result<> rule(const Record& r) {
    if (r.value == 0) return ValidationError::invalid_field("test.zero");
    if (r.value > 9) return ValidationError::invalid_field("test.large");
    return {};
}

const std::string& name_of(const Record& r) {
    return r.name;
}

TEST(LeaveOutInvalid, RemovesWhatTheRuleRefusesAndKeepsTheOrder) {
    const struct {
        const char* name;
        std::vector<Record> records;
        std::vector<Record> kept;
        std::size_t count;
        std::string_view field;
    } cases[] = {
        {"nothing to leave out", {{"a"}, {"b"}}, {{"a"}, {"b"}}, 0, {}},
        {"an empty list", {}, {}, 0, {}},
        {"the first failure names the field",
         {{"a", 10}, {"b"}, {"c", 0}, {"d"}},
         {{"b"}, {"d"}},
         2,
         "test.large"},
        {"every record refused", {{"a", 0}, {"b", 0}}, {}, 2, "test.zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = c.records;
        const auto left_out = leave_out_invalid(records, rule);
        EXPECT_EQ(records, c.kept);
        EXPECT_EQ(left_out.count, c.count);
        EXPECT_EQ(left_out.any(), c.count > 0);
        EXPECT_EQ(left_out.field, c.field);
    }
}

TEST(LeaveOutInvalid, KeepsTheFirstRecordOfAKey) {
    const struct {
        const char* name;
        std::vector<Record> records;
        std::vector<Record> kept;
        std::size_t count;
        std::string_view field;
    } cases[] = {
        {"the later of two is left out",
         {{"a", 1}, {"b"}, {"a", 2}},
         {{"a", 1}, {"b"}},
         1,
         "test.name"},
        // A refused record claims no key: the valid one after it is kept.
        {"a refused record does not take the key",
         {{"a", 0}, {"a", 2}},
         {{"a", 2}},
         1,
         "test.zero"},
        // Short names live inside the string object: the removal moves them, the keys stay.
        {"many short keys",
         {{"x"}, {"y"}, {"x"}, {"z"}, {"y"}, {"w"}},
         {{"x"}, {"y"}, {"z"}, {"w"}},
         2,
         "test.name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = c.records;
        const auto left_out = leave_out_invalid(records, rule, name_of, "test.name");
        EXPECT_EQ(records, c.kept);
        EXPECT_EQ(left_out.count, c.count);
        EXPECT_EQ(left_out.field, c.field);
    }
}

TEST(LeftOut, SumsCountsAndKeepsTheFirstField) {
    LeftOut none;
    LeftOut total;
    total += none;
    EXPECT_FALSE(total.any());
    LeftOut first;
    first.note("test.first");
    LeftOut second;
    second.note("test.second");
    second.note("test.third");
    total += first;
    total += second;
    EXPECT_EQ(total.count, 3U);
    EXPECT_EQ(total.field, "test.first");
}

}  // namespace
}  // namespace quorvane::validation
