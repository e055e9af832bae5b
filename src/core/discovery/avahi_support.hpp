#pragma once

// Pieces shared by the two Avahi responders. Internal to this area.

#include "core/base/error.hpp"
#include "core/discovery/responder.hpp"
#include "core/discovery/service_description.hpp"

#include <avahi-common/defs.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace quorvane::discovery::avahi {

// Avahi's default lifetimes are the ones the advertisement promises.
static_assert(AVAHI_DEFAULT_TTL_HOST_NAME == kHostRecordTtl);
static_assert(AVAHI_DEFAULT_TTL == kOtherRecordTtl);

inline constexpr char kDomain[] = "local";

struct StringListDeleter {
    void operator()(AvahiStringList* list) const noexcept { avahi_string_list_free(list); }
};
using StringList = std::unique_ptr<AvahiStringList, StringListDeleter>;

// The TXT entries as key=value strings; null when the list cannot be allocated.
StringList txt_list(const TxtProperties& properties);

// "_quorvane-linux._tcp.local." becomes "_quorvane-linux._tcp": Avahi takes the domain apart.
std::string type_without_domain(std::string_view service_type);
// "quorvane-linux-….local." becomes "quorvane-linux-….local".
std::string host_without_root(std::string_view host_name);

// Keeps Avahi's own diagnostics off standard error: the agent logs only its listed events.
void silence_library_log();

// The responder's text for an Avahi error number.
Cause error_text(int error);

// A responder's event loop and its thread. The thread stops before the client or server that it
// runs is freed, and the loop itself goes after them.
struct PollThread {
    AvahiThreadedPoll* poll = nullptr;
    bool running = false;

    Result<void, Cause> create() {
        poll = avahi_threaded_poll_new();
        if (poll == nullptr) return Cause::text("failed to create the responder's event loop");
        return {};
    }
    const AvahiPoll* api() const noexcept { return avahi_threaded_poll_get(poll); }
    Result<void, Cause> start() {
        if (avahi_threaded_poll_start(poll) < 0) {
            return Cause::text("failed to start the responder's thread");
        }
        running = true;
        return {};
    }
    void stop() noexcept {
        if (running) avahi_threaded_poll_stop(poll);
        running = false;
    }
    void free() noexcept {
        stop();
        if (poll != nullptr) avahi_threaded_poll_free(poll);
        poll = nullptr;
    }
};

// Lets the poll thread run for `delay` so that queued goodbye packets leave, waiting at most
// `bound`. Call with the poll's lock not held.
void let_poll_flush(AvahiThreadedPoll* poll, std::chrono::milliseconds delay,
                    std::chrono::milliseconds bound);

// The frame of both responders: the checks made before Avahi is touched, the registration under
// the poll's lock, and a shutdown that holds the caller up for at most kShutdownBound (the
// system daemon is reached over the bus, and a hung one must not hold up the agent). `State`
// holds `loop` (a PollThread) and provides `add_locked(description, type, host, txt)`, called with
// the poll's lock held, and `shut_down()`, the whole release, run on a thread of its own.
template <class State>
class ThreadedPollResponder final : public Responder {
public:
    explicit ThreadedPollResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}

    Result<void, RegistrationError> register_service(
        const ServiceDescription& description) override {
        if (!state_) return Cause::text("the responder has shut down");
        if (!description.automatic_addresses || !description.addresses.empty()) {
            return Cause::text("only the host's own addresses can be published");
        }
        if (auto checked = check_registration(description); !checked) return checked.error();
        auto txt = txt_list(description.properties);
        if (!txt && !description.properties.empty()) return error_text(AVAHI_ERR_NO_MEMORY);
        const std::string type = type_without_domain(description.service_type);
        const std::string host = host_without_root(description.host_name);

        avahi_threaded_poll_lock(state_->loop.poll);
        auto added = state_->add_locked(description, type, host, txt.get());
        avahi_threaded_poll_unlock(state_->loop.poll);
        if (!added) return RegistrationError(added.error());
        return {};
    }

    Result<void, Cause> shutdown() override {
        if (!state_) return Cause::text("the responder has already shut down");
        auto state = std::move(state_);
        if (!detail::run_bounded([state] { state->shut_down(); }, kShutdownBound)) {
            return Cause::text("the responder did not shut down in time");
        }
        return {};
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvane::discovery::avahi
