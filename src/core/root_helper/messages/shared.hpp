#pragma once

// What the area files of this folder share. Each file holds one area's requests, the answers
// they are paired with and the wire forms of both; the records' names are the variant names that
// the decoder's length messages show.

#include "core/base/json/codec.hpp"

#include <cstdint>
#include <vector>

namespace quorvane::root_helper {

// Byte buffers travel as arrays of numbers 0..255, not as base64: the daemon has decoded them.
using Bytes = std::vector<std::uint8_t>;

// The answer of a request: each request names it as its `Answer`. The helper's branch of the
// request returns it and the daemon's call expects it, so a wrong pairing does not build. Several
// requests may share one answer.
template <class Request>
using AnswerOf = typename Request::Answer;

}  // namespace quorvane::root_helper

namespace quorvane::json {

// The record of an answer whose one field is `payload`.
template <class T>
struct RootHelperPayloadRecord {
    static constexpr auto fields = std::make_tuple(field("payload", &T::payload));
};

}  // namespace quorvane::json
