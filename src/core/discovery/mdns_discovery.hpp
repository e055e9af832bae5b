#pragma once

#include "core/discovery/advertisement.hpp"
#include "core/discovery/discovery_seam.hpp"
#include "core/discovery/responder.hpp"

#include <memory>

namespace quorvane::discovery {

// The local HTTPS server's publisher backed by the mDNS advertisement. A failed start hands
// the server the DiscoveryError as the cause of its Discovery error.
// A publication deferred for want of an address is tried again every `retry_period`.
std::shared_ptr<DiscoveryPublisher> mdns_discovery(
    ResponderFactory responders = avahi_responder(ResponderMode::Automatic),
    std::chrono::milliseconds retry_period = kPublishRetry);

}  // namespace quorvane::discovery
