#include "core/base/debug_quoted.hpp"

#include <fmt/format.h>

#include <iterator>

namespace quorvane::base {

std::string debug_quoted(std::string_view text, NulEscape nul) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte == 0 && nul == NulEscape::Short) {
                out += "\\0";
            } else if (byte < 0x20 || byte == 0x7f) {
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace quorvane::base
