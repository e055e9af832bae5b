#include "core/pairing/canonical_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace quorvane::pairing::canonical_json {
namespace {

json::ReadError invalid_float() {
    return json::ReadError(json::ReadErrorKind::InvalidValue, "invalid float value");
}

// The UTF-16 code units of valid UTF-8 text: member names sort by these, not by code points.
std::u16string utf16_units(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1Fu;
            len = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0Fu;
            len = 3;
        } else {
            cp = b0 & 0x07u;
            len = 4;
        }
        for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

class Canonicalizer {
public:
    explicit Canonicalizer(const json::Tape& tape) : tape_(tape) {}

    json::ReadResult<void> value(std::uint32_t index, std::string& out) {
        const json::Token& t = tape_.tokens[index];
        switch (t.kind) {
        case json::TokenKind::Null: out += "null"; return {};
        case json::TokenKind::True: out += "true"; return {};
        case json::TokenKind::False: out += "false"; return {};
        case json::TokenKind::Number: return number(t, out);
        case json::TokenKind::String:
        case json::TokenKind::Key:
            if (!t.valid_utf8) {
                return json::ReadError(json::ReadErrorKind::Syntax, "invalid UTF-8 string");
            }
            write_string(out, tape_.string(t));
            return {};
        case json::TokenKind::ArrayBegin: return array(index, out);
        case json::TokenKind::ObjectBegin: return object(index, out);
        case json::TokenKind::ArrayEnd:
        case json::TokenKind::ObjectEnd: break;
        }
        return json::ReadError(json::ReadErrorKind::Syntax, "malformed JSON");
    }

private:
    json::ReadResult<void> number(const json::Token& t, std::string& out) {
        // Integers too go through the nearest double, as the ECMAScript form demands.
        const std::string_view text = tape_.span(t);
        double v = 0;
        const char* first = text.data();
        if (!text.empty() && text.front() == '-') ++first;
        const auto r = std::from_chars(first, text.data() + text.size(), v);
        if (r.ec == std::errc::result_out_of_range) {
            // Past the largest double; a value below the smallest rounds to zero.
            const auto e = text.find_first_of("eE");
            if (e != std::string_view::npos && text.substr(e + 1).starts_with('-')) {
                out += '0';
                return {};
            }
            return invalid_float();
        }
        if (r.ec != std::errc{}) return invalid_float();
        if (text.front() == '-') v = -v;
        return write_number(out, v);
    }

    json::ReadResult<void> array(std::uint32_t index, std::string& out) {
        out += '[';
        const std::uint32_t close = tape_.tokens[index].close;
        bool first = true;
        for (std::uint32_t i = index + 1; i < close; i = tape_.after(i)) {
            if (!first) out += ',';
            first = false;
            if (auto r = value(i, out); !r) return r;
        }
        out += ']';
        return {};
    }

    json::ReadResult<void> object(std::uint32_t index, std::string& out) {
        struct Member {
            std::u16string key;
            std::uint32_t name;
            std::uint32_t value;
        };
        std::vector<Member> members;
        const std::uint32_t close = tape_.tokens[index].close;
        for (std::uint32_t i = index + 1; i < close;) {
            const json::Token& key = tape_.tokens[i];
            if (key.kind != json::TokenKind::Key || !key.valid_utf8) {
                return json::ReadError(json::ReadErrorKind::InvalidType, "invalid UTF-8 key");
            }
            members.push_back({utf16_units(tape_.string(key)), i, i + 1});
            i = tape_.after(i + 1);
        }
        // Stable, so that of a repeated name the last value is the last of its run.
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.key < b.key; });
        out += '{';
        bool first = true;
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (m + 1 < members.size() && members[m + 1].key == members[m].key) continue;
            if (!first) out += ',';
            first = false;
            write_string(out, tape_.string(tape_.tokens[members[m].name]));
            out += ':';
            if (auto r = value(members[m].value, out); !r) return r;
        }
        out += '}';
        return {};
    }

    const json::Tape& tape_;
};

}  // namespace

json::ReadResult<void> write_number(std::string& out, double value) {
    if (!std::isfinite(value)) return invalid_float();
    if (value == 0) {
        out += '0';  // negative zero included
        return {};
    }
    // The shortest digits that read back as the same double, in d.ddde±x form.
    char buffer[40];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(r.ptr - buffer));
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;  // the value is 0.digits times ten to the n

    if (value < 0) out += '-';
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out += '.';
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += (n - 1 < 0) ? '-' : '+';
        out += std::to_string(std::abs(n - 1));
    }
    return {};
}

void write_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text, run);
    out += '"';
}

json::ReadResult<std::string> to_vec(const json::Tape& tape) {
    std::string out;
    out.reserve(128);
    Canonicalizer canonicalizer(tape);
    if (tape.tokens.empty()) {
        return json::ReadError(json::ReadErrorKind::Eof, "EOF while parsing a value");
    }
    if (auto r = canonicalizer.value(0, out); !r) return r.error();
    return out;
}

json::ReadResult<std::string> to_vec(std::string_view json_text) {
    auto tape = json::parse_tape(json_text, json::kTreeReading);
    if (!tape) return std::move(tape).error();
    return to_vec(*tape);
}

}  // namespace quorvane::pairing::canonical_json
