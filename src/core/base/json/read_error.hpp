#pragma once

#include "core/base/error.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::json {

// What made a JSON text unreadable as the wanted type. The texts follow the forms that peers and
// stored files already rely on ("missing field `x`", "invalid type: map, expected u32", ...).
enum class ReadErrorKind {
    Syntax,              // malformed JSON text, or a string that is not valid UTF-8
    Eof,                 // the text ended before a value was complete
    TrailingCharacters,  // something other than white space after the value
    RecursionLimit,      // arrays and objects nested deeper than the limit
    InvalidType,         // a JSON value of the wrong kind
    InvalidValue,        // the right kind, but a value the type cannot hold
    InvalidLength,       // an array form with the wrong number of elements
    MissingField,        // a required member absent
    DuplicateField,      // a member given twice where that is refused
    UnknownVariant,      // an enumeration name or a variant tag that is not in the table
};

constexpr ErrorInfo describe(ReadErrorKind kind) noexcept {
    using enum ReadErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Syntax: return {"Syntax", "malformed JSON"};
    case Eof: return {"Eof", "EOF while parsing a value"};
    case TrailingCharacters: return {"TrailingCharacters", "trailing characters"};
    case RecursionLimit: return {"RecursionLimit", "recursion limit exceeded"};
    case InvalidType: return {"InvalidType", "invalid type"};
    case InvalidValue: return {"InvalidValue", "invalid value"};
    case InvalidLength: return {"InvalidLength", "invalid length"};
    case MissingField: return {"MissingField", "missing field"};
    case DuplicateField: return {"DuplicateField", "duplicate field"};
    case UnknownVariant: return {"UnknownVariant", "unknown variant"};
    }
    return {"Unknown", "unknown JSON error"};
}

// Where reading stopped: lines counted from 1, the column is the number of bytes of that line
// consumed so far.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

class ReadError {
public:
    ReadError() = default;
    ReadError(ReadErrorKind kind, std::string text, std::optional<Position> position = {})
        : kind_(kind), text_(std::move(text)), position_(position) {}

    ReadErrorKind kind() const noexcept { return kind_; }
    std::string_view name() const noexcept { return describe(kind_).name; }
    // The text without position, e.g. "missing field `path`".
    const std::string& text() const noexcept { return text_; }
    // The text, followed by " at line L column C" when the error has a position.
    std::string message() const;
    const std::optional<Position>& position() const noexcept { return position_; }
    // The failing value's place below the value read: "payload.entries[3].name"; empty when the
    // value read itself failed.
    const std::string& path() const noexcept { return path_; }
    // Lets a module wrap this error with Cause::of.
    const Cause* lower() const noexcept { return nullptr; }

    void prepend_key(std::string_view key);
    void prepend_index(std::size_t index);
    void drop_position() noexcept { position_.reset(); }

    friend bool operator==(const ReadError& e, ReadErrorKind k) noexcept { return e.kind_ == k; }

private:
    ReadErrorKind kind_ = ReadErrorKind::Syntax;
    std::string text_;
    std::optional<Position> position_;
    std::string path_;
};

template <class T>
using ReadResult = boost::system::result<T, ReadError>;

[[noreturn]] void throw_exception_from_error(const ReadError& e, const boost::source_location&);

}  // namespace quorvane::json
