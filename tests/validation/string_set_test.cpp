#include "core/validation/string_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::validation {
namespace {

TEST(StringSet, ReportsTextsAlreadyPresentByExactBytes) {
    StringSet set = alloc_string_set(4);
    EXPECT_FALSE(insert_unique_str(set, "a"));
    EXPECT_FALSE(insert_unique_str(set, "A"));
    EXPECT_FALSE(insert_unique_str(set, std::string_view("a\0", 2)));
    EXPECT_FALSE(insert_unique_str(set, ""));
    EXPECT_TRUE(insert_unique_str(set, "a"));
    EXPECT_TRUE(insert_unique_str(set, ""));
}

TEST(StringSet, ManyDistinctTextsStayDistinct) {
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i) texts.push_back("entry-" + std::to_string(i));
    StringSet set = alloc_string_set(texts.size());
    for (const auto& t : texts) EXPECT_FALSE(insert_unique_str(set, t));
    for (const auto& t : texts) EXPECT_TRUE(insert_unique_str(set, t));
}

TEST(StringSet, KeysDifferPerSet) {
    const HashKeys a = new_hash_keys();
    const HashKeys b = new_hash_keys();
    EXPECT_FALSE(a.k0 == b.k0 && a.k1 == b.k1);
    EXPECT_NE(KeyedTextHash{a}("capability"), KeyedTextHash{b}("capability"));
}

}  // namespace
}  // namespace quorvane::validation
