#pragma once

// Listings that a valid request can make larger than one frame are cut to the longest sorted
// prefix that fits (base/prefix_fit.hpp), marked `truncated`.

#include "core/base/prefix_fit.hpp"
#include "core/files/listing_fit.hpp"
#include "core/payloads/files_records.hpp"
#include "core/root_helper/response.hpp"
#include "core/root_helper/wire_frame.hpp"

#include <cstddef>
#include <functional>
#include <utility>

namespace quorvane::root_helper_server {

// The size of the frame body that carries `response`.
inline std::size_t encoded_size(const root_helper::RootHelperResponse& response) {
    return root_helper::encode_response(response).size();
}

// The largest prefix whose answer fits one frame (base::fitting_prefix).
inline std::size_t fitting_prefix(std::size_t count,
                                  const std::function<std::size_t(std::size_t)>& encoded_size,
                                  std::size_t limit = root_helper::kMaxFrameBody) {
    return base::fitting_prefix(count, encoded_size, limit);
}

// A listing cut to the largest sorted prefix whose `file_listing` answer fits one frame,
// marked truncated when anything was left out: the helper's own, and each a worker sent.
inline root_helper::response::FileListing fit_listing(
    payloads::FilesListingPayload listing, std::size_t limit = root_helper::kMaxFrameBody) {
    return files::fit_listing<root_helper::RootHelperResponse, root_helper::response::FileListing>(
        std::move(listing), limit, encoded_size);
}

}  // namespace quorvane::root_helper_server
