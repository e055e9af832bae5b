#include "core/discovery/mdns_discovery.hpp"

#include "core/discovery/advertisement.hpp"

#include <optional>
#include <utility>

namespace quorvane::discovery {
namespace {

class MdnsServerAdvertisement final : public Advertisement {
public:
    explicit MdnsServerAdvertisement(MdnsAdvertisement advertisement)
        : advertisement_(std::move(advertisement)) {}

    // Also run by the destructor, so a server that ends without calling stop() withdraws it.
    void stop() override {
        if (advertisement_) {
            stop_advertisement(std::move(*advertisement_));
            advertisement_.reset();
        }
    }

private:
    std::optional<MdnsAdvertisement> advertisement_;
};

class MdnsDiscovery final : public DiscoveryPublisher {
public:
    MdnsDiscovery(ResponderFactory responders, std::chrono::milliseconds retry_period)
        : responders_(std::move(responders)), retry_period_(retry_period) {}

    Result<std::unique_ptr<Advertisement>, Cause> start_advertisement(
        const AdvertisedService& service) override {
        auto started =
            discovery::start_advertisement(service.host_name, service.device_id, service.port,
                                           service.certificate_sha256, responders_, retry_period_);
        if (!started) return Cause::of(started.error());
        return std::unique_ptr<Advertisement>(
            std::make_unique<MdnsServerAdvertisement>(std::move(*started)));
    }

private:
    ResponderFactory responders_;
    std::chrono::milliseconds retry_period_;
};

}  // namespace

std::shared_ptr<DiscoveryPublisher> mdns_discovery(ResponderFactory responders,
                                                   std::chrono::milliseconds retry_period) {
    return std::make_shared<MdnsDiscovery>(std::move(responders), retry_period);
}

}  // namespace quorvane::discovery
