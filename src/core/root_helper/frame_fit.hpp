#pragma once

// Listings that a valid request can make larger than one frame are cut, not refused: the
// producer keeps the longest prefix of its sorted entries whose encoded answer still fits and
// says `truncated`. Every listing that can outgrow a frame uses this one search.

#include "core/root_helper/frame.hpp"
#include "core/root_helper/response.hpp"

#include <cstddef>
#include <functional>

namespace quorvane::root_helper {

// The size of the frame body that carries `response`.
inline std::size_t encoded_size(const RootHelperResponse& response) {
    return encode_response(response).size();
}

// The largest n <= count for which `encoded_size(n)`, the size of the answer holding the first n
// entries (marked truncated when n < count), is at most `limit`. The size must not shrink as n
// grows; when even the empty answer is too large, 0.
inline std::size_t fitting_prefix(std::size_t count,
                                  const std::function<std::size_t(std::size_t)>& encoded_size,
                                  std::size_t limit = kMaxFrameBody) {
    if (encoded_size(count) <= limit) return count;
    std::size_t fits = 0;      // the answer of `fits` entries fits (or fits is 0)
    std::size_t over = count;  // the answer of `over` entries does not
    while (over - fits > 1) {
        const std::size_t middle = fits + (over - fits) / 2;
        if (encoded_size(middle) <= limit) {
            fits = middle;
        } else {
            over = middle;
        }
    }
    return fits;
}

}  // namespace quorvane::root_helper
