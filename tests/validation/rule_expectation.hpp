#pragma once

#include "core/validation/validation_error.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::test_support {

// The failure a rule case expects: the error kind and its field path.
struct RuleFailure {
    validation::ValidationErrorKind kind;
    std::string_view field;
};

// The expectation of a case that passes.
inline const std::optional<RuleFailure> kPass;

constexpr RuleFailure invalid(std::string_view field) {
    return {validation::ValidationErrorKind::InvalidField, field};
}
constexpr RuleFailure too_many(std::string_view field) {
    return {validation::ValidationErrorKind::TooManyValues, field};
}
constexpr RuleFailure duplicate(std::string_view field) {
    return {validation::ValidationErrorKind::DuplicateValue, field};
}

// Success when `want` is empty, otherwise exactly that kind and path.
inline void expect_rule(const validation::Result<>& result,
                        const std::optional<RuleFailure>& want) {
    if (!want) {
        EXPECT_TRUE(result) << result.error().message();
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), want->kind) << result.error().message();
    EXPECT_EQ(result.error().field(), want->field);
}

inline std::vector<std::string> repeated(std::size_t n, const std::string& text) {
    return std::vector<std::string>(n, text);
}

}  // namespace quorvane::test_support
