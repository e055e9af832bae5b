#pragma once

// Texts quoted for messages and log lines, so that a text from outside cannot forge a line or a
// field of its own.

#include <string>
#include <string_view>

namespace quorvane::base {

// How a NUL byte is written inside the quotes. The log's debug fields write "\0"; the
// configuration reader's messages and the debug rendering of validation errors write "\u{0}",
// as they write every other control character.
enum class NulEscape { Unicode, Short };

// The text in double quotes: the quotation mark, the backslash, line feed, carriage return and
// tab escaped with a backslash ("\"", "\\", "\n", "\r", "\t"), the other bytes below 0x20 and
// 0x7f as "\u{" with the lower-case hexadecimal code and "}", every other byte as it is.
std::string debug_quoted(std::string_view text, NulEscape nul = NulEscape::Unicode);

}  // namespace quorvane::base
