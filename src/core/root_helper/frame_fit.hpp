#pragma once

// Trimming a listing to the frame: a listing that a valid request can make larger than one
// frame is cut to its longest prefix that fits, with `truncated` set, instead of answering
// nothing.

#include "core/root_helper/frame.hpp"
#include "core/root_helper/response.hpp"

#include <cstddef>
#include <functional>

namespace quorvane::root_helper {

// The largest n <= count whose answer fits `limit`: `encoded_size(n)` is the size of the
// encoded answer holding the first n entries of the sorted list (with `truncated` set when
// n < count). The size grows with n, so a binary search finds it.
std::size_t fitting_prefix(std::size_t count,
                           const std::function<std::size_t(std::size_t)>& encoded_size,
                           std::size_t limit = kMaxFrameBody);

// The bytes of the frame body of `response`.
std::size_t encoded_size(const RootHelperResponse& response);

}  // namespace quorvane::root_helper
