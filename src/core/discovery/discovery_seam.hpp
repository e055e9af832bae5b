#pragma once

#include "core/base/error.hpp"
#include "core/base/uuid.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvane::discovery {

// What the local API advertises on the local network.
struct AdvertisedService {
    std::string host_name;
    base::Uuid device_id;
    std::uint16_t port = 0;
    std::string certificate_sha256;
};

// A running advertisement; stop() withdraws it and logs its own failure, never returning one.
class Advertisement {
public:
    virtual ~Advertisement() = default;
    virtual void stop() = 0;
};

// The server's way to the mDNS responder. A failed start leaves nothing registered; its error
// travels as the cause of the transport's Discovery error.
class DiscoveryPublisher {
public:
    virtual ~DiscoveryPublisher() = default;
    virtual Result<std::unique_ptr<Advertisement>, Cause> start_advertisement(
        const AdvertisedService& service) = 0;
};

// A publisher that advertises nothing and always succeeds: the default of a server started
// in process (the tests); `run` hands in the mDNS publisher.
std::shared_ptr<DiscoveryPublisher> no_discovery();

}  // namespace quorvane::discovery
