#include "core/base/json/tape.hpp"

#include "core/base/json/byte_scan.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <cstring>
#include <limits>

namespace quorvane::json {

namespace {

// Receives every event of the parser, repeated members and number texts included.
class TapeHandler {
public:
    static constexpr std::size_t max_object_size = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::uint32_t>::max();

    TapeHandler(Tape& tape, std::uint32_t max_depth, bool check_utf8)
        : tape_(tape), max_depth_(max_depth), check_utf8_(check_utf8) {}

    bool too_deep() const noexcept { return too_deep_; }

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_object_begin(boost::json::error_code& ec) { return open(TokenKind::ObjectBegin, ec); }
    bool on_object_end(std::size_t n, boost::json::error_code&) {
        return close(TokenKind::ObjectEnd, n);
    }
    bool on_array_begin(boost::json::error_code& ec) { return open(TokenKind::ArrayBegin, ec); }
    bool on_array_end(std::size_t n, boost::json::error_code&) {
        return close(TokenKind::ArrayEnd, n);
    }
    bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        tape_.arena.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        return finish_string(TokenKind::Key, s);
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        tape_.arena.append(s.data(), s.size());
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
        return finish_string(TokenKind::String, s);
    }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, boost::json::error_code&) {
        return push(TokenKind::Number);
    }
    bool on_uint64(std::uint64_t, boost::json::string_view, boost::json::error_code&) {
        return push(TokenKind::Number);
    }
    bool on_double(double, boost::json::string_view, boost::json::error_code&) {
        return push(TokenKind::Number);
    }
    bool on_bool(bool b, boost::json::error_code&) {
        return push(b ? TokenKind::True : TokenKind::False);
    }
    bool on_null(boost::json::error_code&) { return push(TokenKind::Null); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

private:
    bool push(TokenKind kind) {
        Token t;
        t.kind = kind;
        tape_.tokens.push_back(t);
        return true;
    }
    bool open(TokenKind kind, boost::json::error_code& ec) {
        if (open_.size() >= max_depth_) {
            too_deep_ = true;
            ec = boost::json::error::too_deep;
            return false;
        }
        open_.push_back(static_cast<std::uint32_t>(tape_.tokens.size()));
        return push(kind);
    }
    bool close(TokenKind kind, std::size_t n) {
        const std::uint32_t index = static_cast<std::uint32_t>(tape_.tokens.size());
        Token& begin = tape_.tokens[open_.back()];
        begin.close = index;
        begin.size = static_cast<std::uint32_t>(n);
        open_.pop_back();
        return push(kind);
    }
    bool finish_string(TokenKind kind, boost::json::string_view last) {
        tape_.arena.append(last.data(), last.size());
        Token t;
        t.kind = kind;
        t.text = string_start_;
        t.size = static_cast<std::uint32_t>(tape_.arena.size() - string_start_);
        // Boost.JSON has already refused invalid UTF-8 unless it was told to let it through.
        if (check_utf8_) t.valid_utf8 = is_valid_utf8(tape_.string(t));
        tape_.tokens.push_back(t);
        string_start_ = static_cast<std::uint32_t>(tape_.arena.size());
        return true;
    }

    Tape& tape_;
    std::vector<std::uint32_t> open_;
    std::uint32_t max_depth_;
    bool check_utf8_;
    bool too_deep_ = false;
    std::uint32_t string_start_ = 0;
};

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Fills in the byte spans of the tokens. The text is known to be valid JSON at this point, so a
// plain scan in step with the token list finds each token's first and last byte.
void locate_tokens(Tape& tape) {
    const std::string_view s = tape.source;
    std::size_t p = 0;
    std::vector<std::uint32_t> open;
    auto skip = [&] {
        while (p < s.size() && (is_space(s[p]) || s[p] == ',' || s[p] == ':')) ++p;
    };
    for (std::uint32_t i = 0; i < tape.tokens.size(); ++i) {
        Token& t = tape.tokens[i];
        skip();
        t.begin = static_cast<std::uint32_t>(p);
        switch (t.kind) {
        case TokenKind::ObjectBegin:
        case TokenKind::ArrayBegin:
            open.push_back(i);
            ++p;
            break;
        case TokenKind::ObjectEnd:
        case TokenKind::ArrayEnd:
            ++p;
            tape.tokens[open.back()].end = static_cast<std::uint32_t>(p);
            open.pop_back();
            break;
        case TokenKind::Key:
        case TokenKind::String:
            ++p;
            for (;;) {
                p += detail::quote_free_prefix(s.substr(p));
                if (s[p] == '"') break;
                p += 2;  // an escape: the backslash and the byte after it
            }
            ++p;
            break;
        case TokenKind::Number:
            while (p < s.size() && std::strchr("+-.eE0123456789", s[p]) != nullptr && s[p] != 0) {
                ++p;
            }
            break;
        case TokenKind::True:
        case TokenKind::Null: p += 4; break;
        case TokenKind::False: p += 5; break;
        }
        t.end = std::max(t.end, static_cast<std::uint32_t>(p));
    }
}

}  // namespace

Position Tape::position_at(std::uint32_t offset) const noexcept {
    Position pos;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < source.size(); ++i) {
        if (source[i] == '\n') {
            ++pos.line;
            line_start = i + 1;
        }
    }
    pos.column = offset - line_start;
    return pos;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        p += detail::ascii_prefix(
            std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
        if (p == end) break;
        const unsigned char c = *p;
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((p[k] & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (p[k] & 0x3Fu);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += n + 1;
    }
    return true;
}

ReadResult<Tape> parse_tape(std::string_view text, const ReadOptions& options) {
    Tape tape;
    tape.source = text;
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return ReadError{ReadErrorKind::Syntax, "input too large"};
    }
    tape.tokens.reserve(text.size() / 6 + 4);
    boost::json::parse_options opt;
    opt.max_depth = options.max_depth + 8;  // the handler enforces the limit itself
    // Tree reading refuses invalid UTF-8 anywhere; the other modes judge only what they read.
    const bool per_string = options.mode != Mode::Tree;
    opt.allow_invalid_utf8 = per_string;
    boost::json::basic_parser<TapeHandler> parser(opt, tape, options.max_depth, per_string);
    boost::json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) {
        auto position = tape.position_at(static_cast<std::uint32_t>(used));
        if (parser.handler().too_deep()) {
            return ReadError{ReadErrorKind::RecursionLimit, "recursion limit exceeded", position};
        }
        if (ec == boost::json::error::extra_data) {
            return ReadError{ReadErrorKind::TrailingCharacters, "trailing characters", position};
        }
        if (ec == boost::json::error::incomplete) {
            // Only white space before the end: no value started at all.
            std::size_t first = 0;
            while (first < text.size() && is_space(text[first])) ++first;
            position = tape.position_at(static_cast<std::uint32_t>(text.size()));
            return ReadError{
                ReadErrorKind::Eof,
                first == text.size() ? "EOF while parsing a value" : "EOF while parsing", position};
        }
        return ReadError{ReadErrorKind::Syntax, ec.message(), position};
    }
    // The parser stops after one complete value; what follows may only be white space.
    std::size_t rest = used;
    while (rest < text.size() && is_space(text[rest])) ++rest;
    if (rest != text.size()) {
        return ReadError{ReadErrorKind::TrailingCharacters, "trailing characters",
                         tape.position_at(static_cast<std::uint32_t>(rest + 1))};
    }
    locate_tokens(tape);
    return tape;
}

}  // namespace quorvane::json
