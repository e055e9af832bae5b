#include "core/discovery/discovery_seam.hpp"

namespace quorvane::discovery {
namespace {

class NoAdvertisement final : public Advertisement {
public:
    void stop() override {}
};

class NoDiscovery final : public DiscoveryPublisher {
public:
    Result<std::unique_ptr<Advertisement>, Cause> start_advertisement(
        const AdvertisedService&) override {
        return std::unique_ptr<Advertisement>(std::make_unique<NoAdvertisement>());
    }
};

}  // namespace

std::shared_ptr<DiscoveryPublisher> no_discovery() {
    return std::make_shared<NoDiscovery>();
}

}  // namespace quorvane::discovery
