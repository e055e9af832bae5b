#pragma once

// Trimming a sorted listing so that its answer fits in one frame.

#include "core/root_helper/frame.hpp"
#include "core/root_helper/response.hpp"

#include <cstddef>
#include <functional>

namespace quorvane::root_helper {

// The largest n <= count whose encoded answer fits in `limit` bytes; `encoded_size(n)` encodes
// the answer that holds the first n entries of the listing (with `truncated` set when
// n < count). The size grows with n, so a binary search finds it.
std::size_t fitting_prefix(std::size_t count,
                           const std::function<std::size_t(std::size_t)>& encoded_size,
                           std::size_t limit = kMaxFrameBody);

// The size of the frame body of `response`.
std::size_t encoded_size(const RootHelperResponse& response);

}  // namespace quorvane::root_helper
