#include "core/discovery/advertisement.hpp"

#include "core/base/log.hpp"

#include <utility>

namespace quorvane::discovery {
namespace {

const log::Target& target() {
    static const log::Target t{log::core_target("discovery")};
    return t;
}

}  // namespace

MdnsAdvertisement& MdnsAdvertisement::operator=(MdnsAdvertisement&& other) noexcept {
    if (this != &other) {
        release();
        responder_ = std::move(other.responder_);
    }
    return *this;
}

MdnsAdvertisement::~MdnsAdvertisement() {
    release();
}

void MdnsAdvertisement::release() noexcept {
    if (!responder_) return;
    auto responder = std::move(responder_);
    auto stopped = responder->shutdown();
    if (!stopped) {
        target().warn("failed to stop mDNS advertisement",
                      log::field("error", stopped.error().message()));
    }
}

Result<MdnsAdvertisement, DiscoveryError> start_advertisement(std::string_view host_name,
                                                              const base::Uuid& device_id,
                                                              std::uint16_t port,
                                                              std::string_view certificate_sha256,
                                                              const ResponderFactory& responders) {
    using enum DiscoveryErrorKind;
    auto responder = responders(host_label(device_id));
    if (!responder) return DiscoveryError{Daemon, std::move(responder.error())};

    auto description =
        describe_service(kServiceType, instance_name(host_name), discovery::host_name(device_id),
                         {}, port, build_txt_properties(device_id, certificate_sha256));
    // The responder goes away with `responder`, without a shutdown request.
    if (!description) return DiscoveryError{Service, std::move(description.error())};
    description->automatic_addresses = true;

    if (auto registered = (*responder)->register_service(*description); !registered) {
        return DiscoveryError{Daemon, std::move(registered.error())};
    }
    return MdnsAdvertisement(std::move(*responder));
}

void stop_advertisement(MdnsAdvertisement advertisement) {
    // Releasing the handle is the stop.
    [[maybe_unused]] auto released = std::move(advertisement);
}

}  // namespace quorvane::discovery
