#pragma once

#include "core/base/uuid.hpp"
#include "core/discovery/discovery_error.hpp"
#include "core/discovery/responder.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace quorvane::discovery {

// A running advertisement. It owns the responder handle and nothing else; releasing it (its
// destructor, or stop_advertisement) sends the responder its shutdown request. Move-only.
class MdnsAdvertisement {
public:
    MdnsAdvertisement(MdnsAdvertisement&& other) noexcept = default;
    MdnsAdvertisement& operator=(MdnsAdvertisement&& other) noexcept;
    MdnsAdvertisement(const MdnsAdvertisement&) = delete;
    MdnsAdvertisement& operator=(const MdnsAdvertisement&) = delete;
    ~MdnsAdvertisement();

private:
    friend Result<MdnsAdvertisement, DiscoveryError> start_advertisement(std::string_view,
                                                                         const base::Uuid&,
                                                                         std::uint16_t,
                                                                         std::string_view,
                                                                         const ResponderFactory&);
    explicit MdnsAdvertisement(std::unique_ptr<Responder> responder) noexcept
        : responder_(std::move(responder)) {}
    void release() noexcept;

    std::unique_ptr<Responder> responder_;
};

// Creates the responder, describes the service (type, instance, host, no addresses, port, the
// five TXT properties), switches it to automatic addresses and registers it. On failure
// nothing stays registered.
Result<MdnsAdvertisement, DiscoveryError> start_advertisement(std::string_view host_name,
                                                              const base::Uuid& device_id,
                                                              std::uint16_t port,
                                                              std::string_view certificate_sha256,
                                                              const ResponderFactory& responders);

// Withdraws the advertisement; a shutdown request that cannot be delivered is logged at WARN
// as "failed to stop mDNS advertisement" and never returned.
void stop_advertisement(MdnsAdvertisement advertisement);

}  // namespace quorvane::discovery
