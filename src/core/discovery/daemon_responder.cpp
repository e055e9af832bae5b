// The system responder: the machine's avahi-daemon reached through libavahi-client, its events
// handled on the thread of an AvahiThreadedPoll. The agent's host name is published as address
// entries of the service's own group, so the SRV target resolves without touching the
// machine's own name.
//
// libavahi-client is opened when this responder is first created rather than linked: it brings
// libdbus and libsystemd with their own dependencies, nine shared objects that every start of
// the executable (one per request of a per-user worker) would otherwise map and bind for
// nothing. Without the library the system responder fails like one without a daemon.

#include "core/discovery/avahi_support.hpp"
#include "core/discovery/responder.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace quorvane::discovery::detail {
namespace {

// The soname of the libavahi-client this was built against (libavahi-client-dev on Debian,
// avahi-devel on Fedora).
constexpr const char* kClientLibrary = "libavahi-client.so.3";

// The functions of libavahi-client this responder calls, with the types of its headers.
struct ClientLibrary {
    decltype(&::avahi_client_new) client_new = nullptr;
    decltype(&::avahi_client_free) client_free = nullptr;
    decltype(&::avahi_client_errno) client_errno = nullptr;
    decltype(&::avahi_entry_group_new) group_new = nullptr;
    decltype(&::avahi_entry_group_add_address) group_add_address = nullptr;
    decltype(&::avahi_entry_group_add_service_strlst) group_add_service_strlst = nullptr;
    decltype(&::avahi_entry_group_commit) group_commit = nullptr;
    decltype(&::avahi_entry_group_free) group_free = nullptr;
};

template <class Function>
bool bind_symbol(void* library, const char* name, Function& into) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) return false;
    into = reinterpret_cast<Function>(symbol);
    return true;
}

Result<ClientLibrary, Cause> open_client_library() {
    // Never closed: the process may hold a client until it ends.
    void* library = ::dlopen(kClientLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return Cause::text(std::string("failed to load ") + kClientLibrary + ": " +
                           (why != nullptr ? why : "unknown error"));
    }
    ClientLibrary l;
    const bool bound =
        bind_symbol(library, "avahi_client_new", l.client_new) &&
        bind_symbol(library, "avahi_client_free", l.client_free) &&
        bind_symbol(library, "avahi_client_errno", l.client_errno) &&
        bind_symbol(library, "avahi_entry_group_new", l.group_new) &&
        bind_symbol(library, "avahi_entry_group_add_address", l.group_add_address) &&
        bind_symbol(library, "avahi_entry_group_add_service_strlst", l.group_add_service_strlst) &&
        bind_symbol(library, "avahi_entry_group_commit", l.group_commit) &&
        bind_symbol(library, "avahi_entry_group_free", l.group_free);
    if (!bound) {
        return Cause::text(std::string(kClientLibrary) + " lacks a function it should have");
    }
    return l;
}

// Opened once per process, on the first system responder; a failure is remembered.
Result<const ClientLibrary*, Cause> client_library() {
    static const Result<ClientLibrary, Cause> opened = open_client_library();
    if (!opened) return opened.error();
    return &*opened;
}

void on_client_state(AvahiClient*, AvahiClientState, void*) {}
void on_group_state(AvahiEntryGroup*, AvahiEntryGroupState, void*) {}

struct DaemonState {
    explicit DaemonState(const ClientLibrary& library_in) : library(library_in) {}

    const ClientLibrary& library;
    avahi::PollThread loop;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;

    DaemonState(const DaemonState&) = delete;
    DaemonState& operator=(const DaemonState&) = delete;
    ~DaemonState() { release(); }

    // Freeing the group withdraws it at the daemon, which sends the goodbyes itself.
    void release() {
        loop.stop();
        if (client != nullptr) {
            library.client_free(client);  // frees the group too
            client = nullptr;
            group = nullptr;
        }
        loop.free();
    }

    void shut_down() { release(); }

    Result<void, RegistrationError> add_locked(const ServiceDescription& description,
                                               const std::string& type, const std::string& host,
                                               AvahiStringList* txt);
};

// Adds an A or AAAA entry for every address of every interface that is up and not loopback.
// Reverse entries are left out: the machine's own name already owns them.
int add_host_addresses(const ClientLibrary& library, AvahiEntryGroup* group,
                       const std::string& host) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return AVAHI_ERR_FAILURE;
    int rc = 0;
    int added = 0;
    for (ifaddrs* it = list; it != nullptr && rc >= 0; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || (it->ifa_flags & IFF_UP) == 0 ||
            (it->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        AvahiAddress address{};
        if (it->ifa_addr->sa_family == AF_INET) {
            sockaddr_in in{};
            std::memcpy(&in, it->ifa_addr, sizeof in);
            address.proto = AVAHI_PROTO_INET;
            std::memcpy(&address.data.ipv4.address, &in.sin_addr, sizeof in.sin_addr);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, it->ifa_addr, sizeof in6);
            address.proto = AVAHI_PROTO_INET6;
            std::memcpy(address.data.ipv6.address, &in6.sin6_addr, sizeof in6.sin6_addr);
        } else {
            continue;
        }
        const auto index = static_cast<AvahiIfIndex>(::if_nametoindex(it->ifa_name));
        rc = library.group_add_address(group, index, address.proto, AVAHI_PUBLISH_NO_REVERSE,
                                       host.c_str(), &address);
        if (rc >= 0) ++added;
    }
    ::freeifaddrs(list);
    if (rc >= 0 && added == 0) rc = AVAHI_ERR_NO_NETWORK;
    return rc;
}

Result<void, RegistrationError> DaemonState::add_locked(const ServiceDescription& description,
                                                        const std::string& type,
                                                        const std::string& host,
                                                        AvahiStringList* txt) {
    if (group != nullptr) return Cause::text("a service is already registered");
    AvahiEntryGroup* created = library.group_new(client, on_group_state, nullptr);
    if (created == nullptr) return avahi::error_text(library.client_errno(client));
    int rc = add_host_addresses(library, created, host);
    if (rc >= 0) {
        rc = library.group_add_service_strlst(created, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                              AvahiPublishFlags{},
                                              description.instance_name.c_str(), type.c_str(),
                                              avahi::kDomain, host.c_str(), description.port, txt);
    }
    if (rc >= 0) rc = library.group_commit(created);
    if (rc < 0) {
        library.group_free(created);
        // No address yet (the lease comes later, say): a later attempt may find one.
        return RegistrationError{avahi::error_text(rc), rc == AVAHI_ERR_NO_NETWORK};
    }
    group = created;
    return {};
}

}  // namespace

Result<std::unique_ptr<Responder>, Cause> create_daemon_responder(const std::string&) {
    auto library = client_library();
    if (!library) return library.error();
    auto state = std::make_shared<DaemonState>(**library);
    if (auto created = state->loop.create(); !created) return created.error();
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL: a missing daemon is an error here, not a later event.
    state->client = state->library.client_new(state->loop.api(), AvahiClientFlags{},
                                              on_client_state, nullptr, &error);
    if (state->client == nullptr) return avahi::error_text(error);
    if (auto started = state->loop.start(); !started) return started.error();
    return std::unique_ptr<Responder>(
        std::make_unique<avahi::ThreadedPollResponder<DaemonState>>(std::move(state)));
}

}  // namespace quorvane::discovery::detail
