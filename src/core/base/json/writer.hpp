#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::json {

enum class Style {
    Compact,  // no white space between tokens: every wire body and frame
    Pretty,   // two-space indentation, one member or element per line, "[]" and "{}" when empty
};

// Appends JSON to one growing buffer and puts the commas itself. Members are written in the
// order they are given; nothing is checked beyond what keeps the output well-formed JSON.
class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // A member name; the next value written is its value.
    void key(std::string_view name);

    void string(std::string_view text);
    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    // Shortest text that reads back to the same double; a value that is not finite is null,
    // since JSON has no form for it.
    void number(double value);
    // A value that is already JSON text, written as it is.
    void raw(std::string_view json);

    std::string& buffer() noexcept { return out_; }

private:
    struct Level {
        bool object;
        std::uint32_t count;
    };
    void before_value();
    void newline_indent(std::size_t depth);

    std::string& out_;
    Style style_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// Appends `text` as a JSON string: quotation mark and backslash escaped, \b \t \n \f \r, other
// control characters as \u00XX with lower-case digits, everything else unchanged. Bytes that are
// not UTF-8 are written as U+FFFD so the output stays valid JSON.
void append_escaped(std::string& out, std::string_view text);

}  // namespace quorvane::json
