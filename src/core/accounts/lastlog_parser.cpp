#include "core/accounts/lastlog_parser.hpp"

#include "core/base/unicode.hpp"
#include "core/validation/character_classes.hpp"

namespace quorvane::accounts {
namespace {

// The first word of a piece split at Unicode white space; empty when there is none.
std::string_view first_word(std::string_view piece) {
    std::size_t pos = 0;
    std::size_t begin = std::string_view::npos;
    while (pos < piece.size()) {
        const std::size_t at = pos;
        auto scalar = validation::next_scalar(piece, pos);
        if (!scalar) break;  // not reached: the piece was checked to be UTF-8
        if (validation::is_unicode_white_space(*scalar)) {
            if (begin != std::string_view::npos) return piece.substr(begin, at - begin);
        } else if (begin == std::string_view::npos) {
            begin = at;
        }
    }
    return begin == std::string_view::npos ? std::string_view{} : piece.substr(begin);
}

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

LastLoginTable parse_lastlog(std::string_view output) {
    LastLoginTable table;
    bool header_seen = false;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const auto piece = output.substr(start, end - start);
        start = end + 1;
        if (!base::is_valid_utf8(piece)) continue;
        if (!header_seen) {
            header_seen = true;
            continue;
        }
        const auto name = first_word(piece);
        if (name.empty()) continue;
        if (piece.find("Never logged in") != std::string_view::npos) continue;
        // The value starts after as many bytes as the name has, counted from the line's start.
        if (name.size() < piece.size() && is_continuation_byte(piece[name.size()])) continue;
        const auto value = base::trim_unicode_whitespace(piece.substr(name.size()));
        table.insert_or_assign(std::string(name), std::string(value));
    }
    return table;
}

}  // namespace quorvane::accounts
