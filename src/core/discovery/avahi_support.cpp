#include "core/discovery/avahi_support.hpp"

#include <avahi-common/error.h>
#include <avahi-common/timeval.h>
#include <avahi-core/log.h>

#include <future>
#include <mutex>

namespace quorvane::discovery::avahi {
namespace {

void drop_log(AvahiLogLevel, const char*) {}

void fulfil(AvahiTimeout*, void* userdata) {
    static_cast<std::promise<void>*>(userdata)->set_value();
}

}  // namespace

StringList txt_list(const TxtProperties& properties) {
    AvahiStringList* list = nullptr;
    for (const auto& [key, value] : properties) {
        AvahiStringList* grown = avahi_string_list_add_pair(list, key.c_str(), value.c_str());
        if (grown == nullptr) {
            avahi_string_list_free(list);
            return nullptr;
        }
        list = grown;
    }
    return StringList(list);
}

std::string type_without_domain(std::string_view service_type) {
    if (service_type.ends_with(kLocalDomain)) {
        service_type.remove_suffix(kLocalDomain.size());
    }
    return std::string(service_type);
}

std::string host_without_root(std::string_view host_name) {
    if (host_name.ends_with('.')) host_name.remove_suffix(1);
    return std::string(host_name);
}

void silence_library_log() {
    static std::once_flag once;
    std::call_once(once, [] { avahi_set_log_function(drop_log); });
}

Cause error_text(int error) {
    return Cause::text(avahi_strerror(error));
}

void let_poll_flush(AvahiThreadedPoll* poll, std::chrono::milliseconds delay,
                    std::chrono::milliseconds bound) {
    std::promise<void> flushed;
    auto done = flushed.get_future();
    const AvahiPoll* api = avahi_threaded_poll_get(poll);
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
    avahi_threaded_poll_lock(poll);
    AvahiTimeout* timeout = api->timeout_new(api, &when, fulfil, &flushed);
    avahi_threaded_poll_unlock(poll);
    if (timeout == nullptr) return;
    done.wait_for(bound);
    // The timeout points at the promise on this stack: remove it before leaving.
    avahi_threaded_poll_lock(poll);
    api->timeout_free(timeout);
    avahi_threaded_poll_unlock(poll);
}

}  // namespace quorvane::discovery::avahi
