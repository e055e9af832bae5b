#pragma once

// A directory listing cut to fit the message that carries it, written once for both hops: the
// worker cuts its answer to its output's limit, and the helper cuts a listing (its own, or one a
// worker sent) to one frame.

#include "core/base/prefix_fit.hpp"
#include "core/payloads/files_records.hpp"

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

namespace quorvane::files {

// The answer `Answer`, which carries the listing as its `listing`, cut to the longest sorted
// prefix whose message `Message` (a variant holding `Answer`) has an encoding of at most `limit`
// bytes by `encoded_size`; marked truncated when anything was left out.
template <class Message, class Answer, class EncodedSize>
Answer fit_listing(payloads::FilesListingPayload listing, std::size_t limit,
                   const EncodedSize& encoded_size) {
    const std::size_t count = listing.entries.size();
    const bool truncated = listing.truncated;
    Message probe = Answer{std::move(listing)};
    auto& probed = std::get<Answer>(probe).listing;
    std::vector<payloads::FileEntry> all = std::move(probed.entries);
    const auto size_with = [&](std::size_t n) {
        probed.entries.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        probed.truncated = truncated || n < count;
        return encoded_size(std::as_const(probe));
    };
    const std::size_t fits = base::fitting_prefix(count, size_with, limit);
    all.resize(fits);
    probed.entries = std::move(all);
    probed.truncated = truncated || fits < count;
    return std::get<Answer>(std::move(probe));
}

}  // namespace quorvane::files
