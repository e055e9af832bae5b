#pragma once

#include "core/command/runner.hpp"
#include "core/payloads/services_records.hpp"
#include "core/services/service_error.hpp"

#include <chrono>
#include <cstddef>

namespace quorvane::services {

// At most this many units are shown by one `systemctl show` run.
inline constexpr std::size_t kShowBatch = 64;

// How long the listing may wait for systemd: each systemctl run, and all of them together. A run
// past its bound has its process group killed and fails the listing.
struct ListingBounds {
    std::chrono::milliseconds per_run{15'000};
    std::chrono::milliseconds overall{30'000};
};

// Every service unit systemd knows, sorted by the bytes of the name, at most 512 with
// `truncated` set when there were more or when units that break the unit rule were left out
// (logged once as a warning with the rule's field and their number). The names come from
// `list-units` (loaded units, the failed and not-found ones included) and `list-unit-files`
// (installed units, aliases and templates left out); they are shown in batches, and a block whose
// `Id` came before (an alias of a unit already shown) is dropped. Blocking: it waits for every
// systemctl run. A listing that breaks the listing rule fails with `InvalidData`.
Result<payloads::ServicesListingPayload> list_services(command::Runner& runner,
                                                       const ListingBounds& bounds = {});

}  // namespace quorvane::services
