#pragma once

// Trimming a listing to the frame: the largest prefix of a sorted list whose encoded answer
// still fits one frame body.

#include "core/root_helper/frame.hpp"
#include "core/root_helper/response.hpp"

#include <cstddef>
#include <functional>

namespace quorvane::root_helper {

// The body size of `response` as the helper would write it.
inline std::size_t encoded_size(const RootHelperResponse& response) {
    return encode_response(response).size();
}

// The largest n <= count for which `encoded_size(n)` (the answer holding the first n entries,
// `truncated` set when n < count) is at most `limit`; 0 when not even the empty answer fits.
// The size grows with n, so a binary search finds it in a few encodings.
inline std::size_t fitting_prefix(std::size_t count,
                                  const std::function<std::size_t(std::size_t)>& encoded_size,
                                  std::size_t limit = kMaxFrameBody) {
    if (encoded_size(count) <= limit) return count;
    std::size_t low = 0;       // fits (or nothing does)
    std::size_t high = count;  // does not fit
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (encoded_size(middle) <= limit) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

}  // namespace quorvane::root_helper
