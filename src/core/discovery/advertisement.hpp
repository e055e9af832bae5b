#pragma once

#include "core/base/uuid.hpp"
#include "core/discovery/discovery_error.hpp"
#include "core/discovery/responder.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quorvane::discovery {

// The pause between two attempts of a publication deferred for want of an address.
inline constexpr std::chrono::milliseconds kPublishRetry{10'000};

// A running advertisement. It owns the responder handle and nothing else; releasing it (its
// destructor, or stop_advertisement) sends the responder its shutdown request. Move-only.
class MdnsAdvertisement {
public:
    MdnsAdvertisement(MdnsAdvertisement&& other) noexcept;
    MdnsAdvertisement& operator=(MdnsAdvertisement&& other) noexcept;
    MdnsAdvertisement(const MdnsAdvertisement&) = delete;
    MdnsAdvertisement& operator=(const MdnsAdvertisement&) = delete;
    ~MdnsAdvertisement();

private:
    friend Result<MdnsAdvertisement, DiscoveryError> start_advertisement(
        std::string_view, const base::Uuid&, std::uint16_t, std::string_view,
        const ResponderFactory&, std::chrono::milliseconds);
    class Retry;

    explicit MdnsAdvertisement(std::unique_ptr<Responder> responder) noexcept;
    void release() noexcept;

    std::unique_ptr<Responder> responder_;
    // While the first publication waits for an address: the thread that tries it again.
    std::unique_ptr<Retry> retry_;
};

// Creates the responder, describes the service (type, instance, host, no addresses, port, the
// five TXT properties), switches it to automatic addresses and registers it. On failure
// nothing stays registered. A registration refused only because the machine has no address
// yet is not a failure: it is logged once at WARN as "mDNS publication deferred; retrying" and
// tried again every `retry_period` until it succeeds or the advertisement is released.
Result<MdnsAdvertisement, DiscoveryError> start_advertisement(
    std::string_view host_name, const base::Uuid& device_id, std::uint16_t port,
    std::string_view certificate_sha256, const ResponderFactory& responders,
    std::chrono::milliseconds retry_period = kPublishRetry);

// Withdraws the advertisement; a shutdown request that cannot be delivered is logged at WARN
// as "failed to stop mDNS advertisement" and never returned.
void stop_advertisement(MdnsAdvertisement advertisement);

}  // namespace quorvane::discovery
