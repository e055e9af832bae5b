#include "core/base/json/writer.hpp"

#include "core/base/json/byte_scan.hpp"
#include "core/base/json/tape.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace quorvane::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0 if it is not one.
std::size_t utf8_sequence(std::string_view s) noexcept {
    const auto c = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
    } else {
        return 0;
    }
    if (s.size() < n || !is_valid_utf8(s.substr(0, n))) return 0;
    return n;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    auto flush = [&] { out.append(text.data() + run, i - run); };
    while (i < text.size()) {
        i += detail::plain_ascii_prefix(text.substr(i));
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence(text.substr(i));
            if (n != 0) {
                i += n;
                continue;
            }
            flush();
            out.append(kReplacement);
            run = ++i;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        flush();
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default:
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        run = ++i;
    }
    flush();
    out.push_back('"');
}

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (level.count++ > 0) out_.push_back(',');
    if (style_ == Style::Pretty) newline_indent(levels_.size());
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    levels_.push_back({true, 0});
}

void Writer::end_object() {
    const bool empty = levels_.back().count == 0;
    levels_.pop_back();
    if (style_ == Style::Pretty && !empty) newline_indent(levels_.size());
    out_.push_back('}');
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    levels_.push_back({false, 0});
}

void Writer::end_array() {
    const bool empty = levels_.back().count == 0;
    levels_.pop_back();
    if (style_ == Style::Pretty && !empty) newline_indent(levels_.size());
    out_.push_back(']');
}

void Writer::key(std::string_view name) {
    before_value();
    append_escaped(out_, name);
    out_.append(style_ == Style::Pretty ? ": " : ":");
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    before_value();
    append_escaped(out_, text);
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out_.append(buf.data(), res.ptr);
}

void Writer::signed_integer(std::int64_t value) {
    before_value();
    std::array<char, 24> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out_.append(buf.data(), res.ptr);
}

void Writer::number(double value) {
    before_value();
    if (!std::isfinite(value)) {
        out_.append("null");
        return;
    }
    std::array<char, 32> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    out_.append(text);
    // A whole number is still written as a floating-point number, so readers keep its kind.
    if (text.find_first_of(".eE") == std::string_view::npos) out_.append(".0");
}

void Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
}

}  // namespace quorvane::json
