#include "core/packages/listing.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace quorvane::packages {

payloads::PackagesListingPayload make_listing(std::vector<payloads::PackageRecordPayload> records,
                                              payloads::PackagesQueryKind kind,
                                              std::uint64_t limit) {
    // The order is sorted, not the records: a listing keeps at most `limit` of many thousands,
    // so only those are moved.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = records[a];
        const auto& y = records[b];
        if (const int c = std::string_view(x.name).compare(y.name); c != 0) return c < 0;
        return std::string_view(x.architecture) < std::string_view(y.architecture);
    });

    payloads::PackagesListingPayload listing;
    listing.manager = "dnf";
    listing.kind = kind;
    auto& kept = listing.packages;
    for (const std::size_t index : order) {
        auto& record = records[index];
        // Of neighbours with one name and architecture only the first is kept.
        if (!kept.empty() && kept.back().name == record.name &&
            kept.back().architecture == record.architecture) {
            continue;
        }
        if (kept.size() == limit) {  // one more pair than the limit allows
            listing.truncated = true;
            break;
        }
        kept.push_back(std::move(record));
    }
    return listing;
}

}  // namespace quorvane::packages
