#include "core/packages/listing.hpp"

#include <algorithm>
#include <string_view>

namespace quorvane::packages {

payloads::PackagesListingPayload make_listing(std::vector<payloads::PackageRecordPayload> records,
                                              payloads::PackagesQueryKind kind,
                                              std::uint64_t limit) {
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
    auto by_key = [](const payloads::PackageRecordPayload& a,
                     const payloads::PackageRecordPayload& b) {
        if (const int c = std::string_view(a.name).compare(b.name); c != 0) return c < 0;
        return std::string_view(a.architecture) < std::string_view(b.architecture);
    };
    std::stable_sort(records.begin(), records.end(), by_key);
    auto same_pair = [](const payloads::PackageRecordPayload& a,
                        const payloads::PackageRecordPayload& b) {
        return a.name == b.name && a.architecture == b.architecture;
    };
    records.erase(std::unique(records.begin(), records.end(), same_pair), records.end());

    payloads::PackagesListingPayload listing;
    listing.manager = "dnf";
    listing.kind = kind;
    listing.truncated = records.size() > limit;
    if (listing.truncated) records.resize(static_cast<std::size_t>(limit));
    listing.packages = std::move(records);
    return listing;
}

}  // namespace quorvane::packages
