#pragma once

// Pieces shared by the two Avahi responders. Internal to this area.

#include "core/base/error.hpp"
#include "core/discovery/service_description.hpp"

#include <avahi-common/defs.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <memory>
#include <string>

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

// Lets the poll thread run for `delay` so that queued goodbye packets leave, waiting at most
// `bound`. Call with the poll's lock not held.
void let_poll_flush(AvahiThreadedPoll* poll, std::chrono::milliseconds delay,
                    std::chrono::milliseconds bound);

}  // namespace quorvane::discovery::avahi
