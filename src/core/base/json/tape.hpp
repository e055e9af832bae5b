#pragma once

#include "core/base/json/read_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::json {

// How strings are judged while reading.
enum class Mode {
    // Straight from a request body or a file: strings that are read must be valid UTF-8, strings
    // of skipped values are only checked for JSON syntax; an enumeration's single-member object
    // takes null as its value.
    Direct,
    // A message of the helper socket: every string of the text must be valid UTF-8, an
    // enumeration's single-member object also takes {} as its value, and the errors of a tagged
    // message's fields carry no position (they arise after the whole text has been read).
    Tree,
    // The output of a system tool (findmnt, lsblk): as Direct, except that a string read into a
    // text member keeps the bytes the tool printed, UTF-8 or not, for its reader to judge field
    // by field. Names matched against the declaration (keys, enumerations, tags) must still be
    // UTF-8. Never for anything the agent receives over its own interfaces.
    ToolOutput,
};

struct ReadOptions {
    Mode mode = Mode::Direct;
    // Whether an enumeration may also be given as an object with its name as the single member.
    bool enum_object_form = false;
    // Arrays and objects nest at most this deep, the outermost value being level 1; skipped
    // values count too.
    std::uint32_t max_depth = 127;
};

// Messages of the helper socket and the user worker: tree reading, enumerations in both forms.
inline constexpr ReadOptions kTreeReading{.mode = Mode::Tree, .enum_object_form = true};
// The JSON a system tool printed.
inline constexpr ReadOptions kToolOutputReading{.mode = Mode::ToolOutput};

enum class TokenKind : std::uint8_t {
    ObjectBegin,
    ObjectEnd,
    ArrayBegin,
    ArrayEnd,
    Key,
    String,
    Number,
    True,
    False,
    Null
};

// One token of the text. Containers know their matching end token, so skipping a value whatever
// it holds is one step.
struct Token {
    TokenKind kind = TokenKind::Null;
    bool valid_utf8 = true;   // String and Key: the decoded bytes are valid UTF-8
    std::uint32_t begin = 0;  // offset of the token's first byte in the text
    std::uint32_t end = 0;    // offset after the token (a container: after its closing byte)
    std::uint32_t text = 0;   // Key and String: offset of the decoded bytes in the arena
    std::uint32_t size = 0;   // Key and String: decoded length; containers: member count
    std::uint32_t close = 0;  // ObjectBegin and ArrayBegin: index of the matching end token
};

// The text read once by Boost.JSON's basic_parser into a flat list of tokens: repeated members
// are all kept, numbers keep their written form (the token's span of the text), strings are
// decoded into one arena. Typed readers walk this list; no value tree is built.
struct Tape {
    std::string_view source;
    std::vector<Token> tokens;
    std::string arena;

    std::string_view string(const Token& t) const noexcept {
        return std::string_view(arena).substr(t.text, t.size);
    }
    std::string_view span(const Token& t) const noexcept {
        return source.substr(t.begin, t.end - t.begin);
    }
    // The index of the token after the value that starts at `index`.
    std::uint32_t after(std::uint32_t index) const noexcept {
        const Token& t = tokens[index];
        if (t.kind == TokenKind::ObjectBegin || t.kind == TokenKind::ArrayBegin) {
            return t.close + 1;
        }
        return index + 1;
    }
    Position position_at(std::uint32_t offset) const noexcept;
};

// Reads `text` as exactly one JSON value surrounded by optional white space (space, tab, line
// feed, carriage return).
ReadResult<Tape> parse_tape(std::string_view text, const ReadOptions& options);

bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace quorvane::json
