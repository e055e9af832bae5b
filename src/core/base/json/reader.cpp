#include "core/base/json/reader.hpp"

namespace quorvane::json {

std::string Reader::unexpected(std::uint32_t index) const {
    const Token& t = token(index);
    switch (t.kind) {
    case TokenKind::True: return "boolean `true`";
    case TokenKind::False: return "boolean `false`";
    case TokenKind::Null: return "unit value";
    case TokenKind::ArrayBegin:
    case TokenKind::ArrayEnd: return "sequence";
    case TokenKind::ObjectBegin:
    case TokenKind::ObjectEnd: return "map";
    case TokenKind::Number: {
        const std::string_view text = tape_.span(t);
        return fmt::format("{} `{}`", detail::is_integer_text(text) ? "integer" : "floating point",
                           text);
    }
    case TokenKind::Key:
    case TokenKind::String: return fmt::format("string \"{}\"", tape_.string(t));
    }
    return "value";
}

ReadResult<std::string_view> ValueRef::string(std::string_view expected) const {
    const Token& t = reader_.token(index_);
    if (t.kind != TokenKind::String) return invalid_type(expected);
    if (!t.valid_utf8) {
        return error(ReadErrorKind::Syntax, "invalid unicode code point");
    }
    return reader_.tape().string(t);
}

ReadResult<std::string_view> ValueRef::number(std::string_view expected) const {
    const Token& t = reader_.token(index_);
    if (t.kind != TokenKind::Number) return invalid_type(expected);
    return reader_.tape().span(t);
}

ReadError ValueRef::invalid_type(std::string_view expected) const {
    return error(ReadErrorKind::InvalidType, fmt::format("invalid type: {}, expected {}",
                                                         reader_.unexpected(index_), expected));
}

ReadError ValueRef::invalid_value(std::string_view expected) const {
    return error(ReadErrorKind::InvalidValue, fmt::format("invalid value: {}, expected {}",
                                                          reader_.unexpected(index_), expected));
}

ReadError ValueRef::error(ReadErrorKind kind, std::string text) const {
    return reader_.make_error(kind, std::move(text), reader_.token(index_).end);
}

std::string unknown_variant_text(std::string_view received, const std::string_view* names,
                                 std::size_t count) {
    std::string out = fmt::format("unknown variant `{}`, expected one of ", received);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out.append(", ");
        out.push_back('`');
        out.append(names[i]);
        out.push_back('`');
    }
    return out;
}

namespace detail {

std::string elements_text(std::size_t count) {
    return fmt::format("{} {}", count, count == 1 ? "element" : "elements");
}

bool is_integer_text(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '-') text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace detail

}  // namespace quorvane::json
