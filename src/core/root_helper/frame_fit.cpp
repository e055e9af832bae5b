#include "core/root_helper/frame_fit.hpp"

namespace quorvane::root_helper {

std::size_t fitting_prefix(std::size_t count,
                           const std::function<std::size_t(std::size_t)>& encoded_size,
                           std::size_t limit) {
    if (encoded_size(count) <= limit) return count;
    // Invariant: `low` fits (or is 0), `high` does not.
    std::size_t low = 0;
    std::size_t high = count;
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        if (encoded_size(mid) <= limit) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return low;
}

std::size_t encoded_size(const RootHelperResponse& response) {
    return encode_response(response).size();
}

}  // namespace quorvane::root_helper
