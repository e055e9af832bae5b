#include "core/base/openssl_errors.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>

namespace quorvane::base {
namespace {

TEST(OpensslErrors, JoinsEveryQueuedErrorOldestFirstAndEmptiesTheQueue) {
    ERR_clear_error();
    ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
    ERR_raise(ERR_LIB_X509, ERR_R_MALLOC_FAILURE);
    const std::string text = openssl_errors("fallback");
    const auto first = text.find("passed a null parameter");
    const auto second = text.find("malloc failure");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second) << text;
    EXPECT_NE(text.find("; "), std::string::npos) << text;
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(OpensslErrors, GivesTheFallbackOrNothingForAnEmptyQueue) {
    ERR_clear_error();
    EXPECT_EQ(openssl_errors("nothing queued"), "nothing queued");
    EXPECT_EQ(openssl_errors(), "");
}

}  // namespace
}  // namespace quorvane::base
