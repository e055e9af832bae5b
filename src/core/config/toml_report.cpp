#include "core/config/toml_report.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quorvane::config::detail {
namespace {

// The 1-based line of the document, without its line break.
std::string_view source_line(std::string_view document, std::uint32_t line) {
    std::size_t start = 0;
    for (std::uint32_t n = 1; n < line; ++n) {
        const auto nl = document.find('\n', start);
        if (nl == std::string_view::npos) return {};
        start = nl + 1;
    }
    auto text = document.substr(start, document.find('\n', start) - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
        return (static_cast<unsigned char>(ch) & 0xc0U) != 0x80U;
    }));
}

}  // namespace

std::string decode_report(std::string_view document, const std::optional<SourceSpan>& span,
                          std::string_view message, std::string_view key_path) {
    if (!span) {
        if (key_path.empty()) return std::string(message);
        return fmt::format("{}\nin `{}`", message, key_path);
    }
    const std::string_view content = source_line(document, span->line);
    const std::size_t column = span->column > 0 ? span->column - 1 : 0;
    const std::size_t line_chars = count_characters(content);
    std::size_t width = 1;
    if (span->end_line == span->line && span->end_column > span->column) {
        width = span->end_column - span->column;
    } else if (span->end_line > span->line) {
        width = line_chars > column ? line_chars - column : 1;
    }
    width =
        std::max<std::size_t>(1, std::min(width, line_chars > column ? line_chars - column : 1));

    const std::string number = std::to_string(span->line);
    const std::string gutter(number.size() + 1, ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}",
                       span->line, span->column, gutter, number, content, gutter,
                       std::string(column + 1, ' '), std::string(width, '^'), message);
}

}  // namespace quorvane::config::detail
