#pragma once

#include "core/payloads/packages_records.hpp"

#include <cstdint>
#include <vector>

namespace quorvane::packages {

// The answer of a query from its records: sorted stably by name, then architecture (bytes,
// shorter prefix first); of neighbours with equal name and architecture only the first kept;
// then the first `limit` records, `truncated` telling whether more remained.
payloads::PackagesListingPayload make_listing(std::vector<payloads::PackageRecordPayload> records,
                                              payloads::PackagesQueryKind kind,
                                              std::uint64_t limit);

}  // namespace quorvane::packages
