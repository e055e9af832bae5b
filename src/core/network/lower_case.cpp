/*
 * Lowers ASCII text byte by byte and passes everything else through ICU.
 */
#include "core/network/lower_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvane::network {

std::string unicode_lower(std::string_view text) {
    // ASCII needs no tables; ip's states are always ASCII.
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string out;
    if (ascii) {
        out.assign(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    // The root locale keeps the result the same on every machine; Turkish rules would turn "I"
    // into a dotless i.
    unicode.toLower(icu::Locale::getRoot());
    // Appends to `out`, which is still empty here.
    unicode.toUTF8String(out);
    return out;
}

}  // namespace quorvane::network
