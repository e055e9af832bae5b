#include "core/local_https/discovery_seam.hpp"

namespace quorvane::local_https {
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

}  // namespace quorvane::local_https
