#pragma once

// The text a Decode error carries: the TOML reader's report with the position in the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::config::detail {

// A place in the document as the TOML reader counts it: lines and columns from 1, columns in
// characters; `end` is exclusive.
struct SourceSpan {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;
};

// With a position:
//   TOML parse error at line L, column C
//     |
//   L | <source line>
//     |      ^^^
//   <message>
// Without one: the message, then "in `<key path>`" when the error belongs to a key.
std::string decode_report(std::string_view document, const std::optional<SourceSpan>& span,
                          std::string_view message, std::string_view key_path = {});

}  // namespace quorvane::config::detail
