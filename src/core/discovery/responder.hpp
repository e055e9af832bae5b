#pragma once

// The mDNS responder the advertisement drives: a handle to a responder running on a thread of
// its own, reached only through commands. Avahi is the real one; tests record the calls.

#include "core/base/error.hpp"
#include "core/discovery/service_description.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace quorvane::discovery {

// A refused registration: the responder's own text, and whether it only means that the machine
// has no address to publish yet (avahi-daemon's AVAHI_ERR_NO_NETWORK), so that a later attempt
// may succeed.
struct RegistrationError {
    RegistrationError() = default;  // result<T, E>::error() default-constructs E
    RegistrationError(Cause cause_in, bool no_network_in = false)  // NOLINT: a Cause converts
        : cause(std::move(cause_in)), no_network(no_network_in) {}
    Cause cause;
    bool no_network = false;
};

class Responder {
public:
    virtual ~Responder() = default;
    // Publishes the service. After a failure nothing stays registered and it may be called again.
    virtual Result<void, RegistrationError> register_service(
        const ServiceDescription& description) = 0;
    // Asks the responder to shut down; fails only when the request cannot be carried out.
    virtual Result<void, Cause> shutdown() = 0;
};

// Creates a responder whose host is `host_label` ("quorvane-linux-" and 32 hexadecimal digits,
// without domain), and starts its thread. The error is the responder's own text.
using ResponderFactory =
    std::function<Result<std::unique_ptr<Responder>, Cause>(const std::string& host_label)>;

enum class ResponderMode {
    // The system's avahi-daemon when it answers, else the embedded responder.
    Automatic,
    // Only the system's avahi-daemon, through libavahi-client.
    SystemDaemon,
    // Only the responder of libavahi-core, run in-process on its own thread.
    Embedded,
};

// The longest a shutdown may hold up the caller.
inline constexpr std::chrono::milliseconds kShutdownBound{2000};

ResponderFactory avahi_responder(ResponderMode mode);

namespace detail {
Result<std::unique_ptr<Responder>, Cause> create_embedded_responder(const std::string& host_label);
Result<std::unique_ptr<Responder>, Cause> create_daemon_responder(const std::string& host_label);
// Runs `work` on a thread of its own and waits for it at most `bound`; false when it is still
// running then (it finishes in the background, owning what it needs).
bool run_bounded(std::function<void()> work, std::chrono::milliseconds bound);
}  // namespace detail

}  // namespace quorvane::discovery
