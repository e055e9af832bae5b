#include "core/base/text_cleaning.hpp"

#include "core/base/unicode.hpp"

namespace quorvane::base {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(char byte) noexcept {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

// Well-formed UTF-8 with the control characters replaced; tab and line feed stay unless
// `keep_tab_and_line_feed` is false.
std::string clean(std::string_view text, bool keep_tab_and_line_feed = true) {
    const std::string lossy = to_display_lossy(text);
    std::string out;
    out.reserve(lossy.size());
    for (std::size_t i = 0; i < lossy.size(); ++i) {
        const auto byte = static_cast<unsigned char>(lossy[i]);
        const bool kept_blank = keep_tab_and_line_feed && (byte == '\t' || byte == '\n');
        if ((byte < 0x20 && !kept_blank) || byte == 0x7F) {
            out += kReplacement;
        } else if (byte == 0xC2 && i + 1 < lossy.size() &&
                   static_cast<unsigned char>(lossy[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are encoded as C2 80 to C2 9F.
            out += kReplacement;
            ++i;
        } else {
            out += lossy[i];
        }
    }
    return out;
}

}  // namespace

std::string shown_field(std::string_view text) {
    return clean(text, false);
}

std::string sanitize_and_truncate(std::string_view text, std::size_t max_bytes) {
    std::string out = clean(text);
    if (out.size() <= max_bytes) return out;
    std::size_t cut = max_bytes;
    while (cut > 0 && is_continuation(out[cut])) --cut;
    out.resize(cut);
    return out;
}

std::string sanitize_keeping_end(std::string_view text, std::size_t max_bytes) {
    std::string out = clean(text);
    if (out.size() <= max_bytes) return out;
    std::size_t start = out.size() - max_bytes;
    while (start < out.size() && is_continuation(out[start])) ++start;
    return out.substr(start);
}

}  // namespace quorvane::base
