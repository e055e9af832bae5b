#pragma once

// The two checks of the payload record tests: a text that reads and writes back byte for byte,
// and what the writer makes of a text (or the reader's refusal).

#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvane::payloads {

template <class T>
void expect_round_trip(std::string_view text, const json::ReadOptions& options = {}) {
    SCOPED_TRACE(text);
    auto record = json::read<T>(text, options);
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(json::write(*record), text);
}

// The written form of what `text` reads as, or "error: " and the refusal's text.
template <class T>
std::string rewritten(std::string_view text, const json::ReadOptions& options = {}) {
    auto record = json::read<T>(text, options);
    if (!record) return "error: " + record.error().text();
    return json::write(*record);
}

}  // namespace quorvane::payloads
