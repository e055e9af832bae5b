#pragma once

// The canonical JSON form of RFC 8785 (JSON Canonicalization Scheme), over the token tape of the
// strict codec: no white space, members ordered by the UTF-16 code units of their names (a
// repeated name keeps its last value), strings with the minimal escapes, every number written
// through a double in the ECMAScript Number-to-String form. The pairing transcript is hashed over
// this text, so the client must produce the same bytes.

#include "core/base/json/read_error.hpp"
#include "core/base/json/tape.hpp"

#include <string>
#include <string_view>

namespace quorvane::pairing::canonical_json {

// The canonical text of a JSON document (one value, white space around it allowed).
json::ReadResult<std::string> to_vec(std::string_view json_text);

// The canonical text of a parsed document.
json::ReadResult<std::string> to_vec(const json::Tape& tape);

// Appends a finite double in the ECMAScript form; NaN and infinities give "invalid float value".
json::ReadResult<void> write_number(std::string& out, double value);

// Appends a JSON string of valid UTF-8 text with the escapes of RFC 8785 section 3.2.2.2.
void write_string(std::string& out, std::string_view text);

}  // namespace quorvane::pairing::canonical_json
