#include "core/discovery/responder.hpp"

#include <future>
#include <thread>
#include <utility>

namespace quorvane::discovery {

ResponderFactory avahi_responder(ResponderMode mode) {
    return [mode](const std::string& host_label) -> Result<std::unique_ptr<Responder>, Cause> {
        switch (mode) {
        case ResponderMode::SystemDaemon: return detail::create_daemon_responder(host_label);
        case ResponderMode::Embedded: return detail::create_embedded_responder(host_label);
        case ResponderMode::Automatic: break;
        }
        // Without a running avahi-daemon (or a bus to reach it) the agent answers by itself.
        auto daemon = detail::create_daemon_responder(host_label);
        if (daemon) return daemon;
        return detail::create_embedded_responder(host_label);
    };
}

namespace detail {

bool run_bounded(std::function<void()> work, std::chrono::milliseconds bound) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        work();
        done.set_value();
    }).detach();
    return finished.wait_for(bound) == std::future_status::ready;
}

}  // namespace detail
}  // namespace quorvane::discovery
