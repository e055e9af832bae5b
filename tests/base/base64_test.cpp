#include "core/base/base64.hpp"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
    const struct {
        std::string_view plain, encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(encode_base64(c.plain), c.encoded);
        auto decoded = decode_base64(c.encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes_of(c.plain));
    }
}

TEST(Base64, RoundTripsEveryByteValueAndLength) {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 300; ++i) {
        data.push_back(static_cast<std::uint8_t>(i * 7 + 3));
        const std::string text = encode_base64(data);
        auto back = decode_base64(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, data);
        auto checked = check_base64(text);
        ASSERT_TRUE(checked) << text;
        EXPECT_EQ(*checked, data.size());
    }
}

TEST(Base64, RefusesEveryNonCanonicalForm) {
    using enum Base64ErrorKind;
    const struct {
        const char* name;
        std::string_view text;
        Base64ErrorKind want;
    } cases[] = {
        {"missing padding", "Zg", InvalidLength},
        {"missing one pad", "Zm9vYg=", InvalidLength},
        {"too much padding", "Zg===", InvalidLength},
        {"three pads", "Z===", InvalidPadding},
        {"only padding", "====", InvalidPadding},
        {"pad in the middle", "Zg==Zm8=", InvalidPadding},
        {"pad before data in group", "Zm=v", InvalidPadding},
        {"pad in a group before the last", "Zm9vZm9=Zm9v", InvalidPadding},
        {"url-safe minus", "-_8=", InvalidSymbol},
        {"url-safe underscore", "Zm9_", InvalidSymbol},
        {"line break", "Zm9v\nZm8=", InvalidLength},
        {"space inside", "Zm9 ", InvalidSymbol},
        {"non-ASCII", "Zm9\xc3", InvalidSymbol},
        {"non-zero bits after one byte", "Zh==", InvalidLastSymbol},
        {"non-zero bits after two bytes", "Zm9=", InvalidLastSymbol},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_base64(c.text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind(), c.want);
        auto checked = check_base64(c.text);  // says the same without making the bytes
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), decoded.error());
    }
}

TEST(Base64, MessagesNameTheOffendingSymbol) {
    const struct {
        std::string_view text;
        const char* message;
    } cases[] = {
        {"Zg", "invalid input length"},
        {"Zm9_", "invalid symbol 95, offset 3"},
        {"Zm=v", "invalid padding"},
        {"Zh==", "invalid last symbol 104, offset 1"},
        {"Zm9vZm9=", "invalid last symbol 57, offset 6"},
        {"Zm9vZm9vZm_vZm9v", "invalid symbol 95, offset 10"},
        {"Zm9vZm9vZm9vZm9vZ\x80==", "invalid symbol 128, offset 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64(c.text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().message(), c.message);
        EXPECT_EQ(Cause::of(decoded.error()).message(), c.message);
        EXPECT_EQ(check_base64(c.text).error(), decoded.error());
    }
}

}  // namespace
}  // namespace quorvane::base
