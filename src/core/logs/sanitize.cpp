#include "core/logs/sanitize.hpp"

namespace quorvane::logs {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence that starts with `lead`.
constexpr std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

}  // namespace

std::string sanitize_and_truncate(std::string_view text, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = std::min(sequence_length(lead), text.size() - i);
        const bool c0 = lead < 0x20 && lead != '\t' && lead != '\n';
        const bool del = lead == 0x7F;
        // U+0080 to U+009F are C2 80 to C2 9F.
        const bool c1 =
            lead == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        const std::string_view piece = c0 || del || c1 ? kReplacement : text.substr(i, length);
        if (out.size() + piece.size() > max_bytes) break;
        out += piece;
        i += length;
    }
    return out;
}

}  // namespace quorvane::logs
