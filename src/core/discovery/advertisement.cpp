#include "core/discovery/advertisement.hpp"

#include "core/base/log.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvane::discovery {
namespace {

const log::Target& target() {
    static const log::Target t{log::core_target("discovery")};
    return t;
}

}  // namespace

// Tries the registration again every period on a thread of its own, until it succeeds or the
// advertisement is released (the destructor waits for an attempt under way).
class MdnsAdvertisement::Retry {
public:
    Retry(Responder& responder, ServiceDescription description, std::chrono::milliseconds period)
        : thread_([this, &responder, description = std::move(description), period] {
              std::unique_lock lock(mutex_);
              while (!changed_.wait_for(lock, period, [this] { return stopping_; })) {
                  lock.unlock();
                  const bool published = bool(responder.register_service(description));
                  lock.lock();
                  if (published) return;
              }
          }) {}
    Retry(const Retry&) = delete;
    Retry& operator=(const Retry&) = delete;
    ~Retry() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the members above exist
};

MdnsAdvertisement::MdnsAdvertisement(std::unique_ptr<Responder> responder) noexcept
    : responder_(std::move(responder)) {}

MdnsAdvertisement::MdnsAdvertisement(MdnsAdvertisement&& other) noexcept = default;

MdnsAdvertisement& MdnsAdvertisement::operator=(MdnsAdvertisement&& other) noexcept {
    if (this != &other) {
        release();
        responder_ = std::move(other.responder_);
        retry_ = std::move(other.retry_);
    }
    return *this;
}

MdnsAdvertisement::~MdnsAdvertisement() {
    release();
}

void MdnsAdvertisement::release() noexcept {
    retry_.reset();  // no attempt runs past this point
    if (!responder_) return;
    auto responder = std::move(responder_);
    auto stopped = responder->shutdown();
    if (!stopped) {
        target().warn("failed to stop mDNS advertisement",
                      log::field("error", stopped.error().message()));
    }
}

Result<MdnsAdvertisement, DiscoveryError> start_advertisement(
    std::string_view host_name, const base::Uuid& device_id, std::uint16_t port,
    std::string_view certificate_sha256, const ResponderFactory& responders,
    std::chrono::milliseconds retry_period) {
    using enum DiscoveryErrorKind;
    auto responder = responders(host_label(device_id));
    if (!responder) return DiscoveryError{Daemon, std::move(responder.error())};

    auto description =
        describe_service(kServiceType, instance_name(host_name), discovery::host_name(device_id),
                         {}, port, build_txt_properties(device_id, certificate_sha256));
    // The responder goes away with `responder`, without a shutdown request.
    if (!description) return DiscoveryError{Service, std::move(description.error())};
    description->automatic_addresses = true;

    auto registered = (*responder)->register_service(*description);
    if (!registered && !registered.error().no_network) {
        return DiscoveryError{Daemon, std::move(registered.error().cause)};
    }
    MdnsAdvertisement advertisement(std::move(*responder));
    if (!registered) {
        // No address yet (a DHCP lease that comes later): the API serves meanwhile.
        target().warn("mDNS publication deferred; retrying",
                      log::field("error", registered.error().cause.message()));
        advertisement.retry_ = std::make_unique<MdnsAdvertisement::Retry>(
            *advertisement.responder_, std::move(*description), retry_period);
    }
    return advertisement;
}

void stop_advertisement(MdnsAdvertisement advertisement) {
    // Releasing the handle is the stop.
    [[maybe_unused]] auto released = std::move(advertisement);
}

}  // namespace quorvane::discovery
