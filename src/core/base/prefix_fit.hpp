#pragma once

// Listings that a valid request can make larger than the message that carries them are cut, not
// refused: the producer keeps the longest prefix of its sorted entries whose encoded answer
// still fits and says `truncated`. Every such listing, on the helper's socket and on a worker's
// output, uses this one search.

#include <cstddef>
#include <functional>

namespace quorvane::base {

// The largest n <= count for which `encoded_size(n)`, the size of the answer holding the first n
// entries (marked truncated when n < count), is at most `limit`. The size must not shrink as n
// grows; when even the empty answer is too large, 0.
inline std::size_t fitting_prefix(std::size_t count,
                                  const std::function<std::size_t(std::size_t)>& encoded_size,
                                  std::size_t limit) {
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

}  // namespace quorvane::base
