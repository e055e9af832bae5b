#pragma once

#include "core/root_helper/frame.hpp"
#include "core/root_helper/response.hpp"

#include <cstddef>
#include <functional>

namespace quorvane::root_helper {

// The largest n <= count whose encoded answer fits `limit`: `encoded_size(n)` is the size of the
// answer holding the first n entries of the list (with `truncated` set when n < count). The size
// grows with n, so the search halves the range each time.
std::size_t fitting_prefix(std::size_t count,
                           const std::function<std::size_t(std::size_t)>& encoded_size,
                           std::size_t limit = kMaxFrameBody);

// The size of the answer's frame body.
std::size_t encoded_size(const RootHelperResponse& response);

}  // namespace quorvane::root_helper
