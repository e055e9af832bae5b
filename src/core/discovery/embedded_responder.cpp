// The embedded responder: libavahi-core's mDNS server in this process, on the thread of an
// AvahiThreadedPoll. Its host name is the agent's own, so it never answers for the machine's
// name; it publishes the host's addresses on every interface and follows their changes.

#include "core/discovery/avahi_support.hpp"
#include "core/discovery/responder.hpp"

#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-core/core.h>
#include <avahi-core/publish.h>

#include <memory>
#include <utility>

namespace quorvane::discovery::detail {
namespace {

using namespace std::chrono_literals;

// Long enough for the goodbye packets that withdrawing the group queues to leave.
constexpr auto kGoodbyeFlush = 150ms;

void on_server_state(AvahiServer*, AvahiServerState, void*) {}
void on_group_state(AvahiServer*, AvahiSEntryGroup*, AvahiEntryGroupState, void*) {}

// Everything the responder owns; the shutdown may finish it on a thread of its own.
struct EmbeddedState {
    avahi::PollThread loop;
    AvahiServer* server = nullptr;
    AvahiSEntryGroup* group = nullptr;

    EmbeddedState() = default;
    EmbeddedState(const EmbeddedState&) = delete;
    EmbeddedState& operator=(const EmbeddedState&) = delete;
    ~EmbeddedState() { release(); }

    void shut_down() {
        if (loop.running && group != nullptr) {
            avahi_threaded_poll_lock(loop.poll);
            avahi_s_entry_group_free(group);
            group = nullptr;
            avahi_threaded_poll_unlock(loop.poll);
            avahi::let_poll_flush(loop.poll, kGoodbyeFlush, kShutdownBound / 2);
        }
        release();
    }

    Result<void, Cause> add_locked(const ServiceDescription& description, const std::string& type,
                                   const std::string& host, AvahiStringList* txt) {
        if (group != nullptr) return Cause::text("a service is already registered");
        AvahiSEntryGroup* created = avahi_s_entry_group_new(server, on_group_state, nullptr);
        if (created == nullptr) return avahi::error_text(avahi_server_errno(server));
        int rc = avahi_server_add_service_strlst(
            server, created, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{},
            description.instance_name.c_str(), type.c_str(), avahi::kDomain, host.c_str(),
            description.port, txt);
        if (rc >= 0) rc = avahi_s_entry_group_commit(created);
        if (rc < 0) {
            avahi_s_entry_group_free(created);
            return avahi::error_text(rc);
        }
        group = created;
        return {};
    }

    // The poll thread stops first: the server may only be freed while nothing runs it.
    void release() {
        loop.stop();
        if (server != nullptr) {
            avahi_server_free(server);  // frees the group too
            server = nullptr;
            group = nullptr;
        }
        loop.free();
    }
};

}  // namespace

Result<std::unique_ptr<Responder>, Cause> create_embedded_responder(const std::string& host_label) {
    avahi::silence_library_log();
    auto state = std::make_shared<EmbeddedState>();
    if (auto created = state->loop.create(); !created) return created.error();

    AvahiServerConfig config;
    avahi_server_config_init(&config);
    avahi_free(config.host_name);
    config.host_name = avahi_strdup(host_label.c_str());
    avahi_free(config.domain_name);
    config.domain_name = avahi_strdup(avahi::kDomain);
    // Only the agent's host name, its addresses and its one service: nothing about the machine.
    config.publish_hinfo = 0;
    config.publish_workstation = 0;
    config.publish_domain = 0;
    config.publish_addresses = 1;
    int error = 0;
    state->server = avahi_server_new(state->loop.api(), &config, on_server_state, nullptr, &error);
    avahi_server_config_free(&config);
    if (state->server == nullptr) return avahi::error_text(error);

    if (auto started = state->loop.start(); !started) return started.error();
    return std::unique_ptr<Responder>(
        std::make_unique<avahi::ThreadedPollResponder<EmbeddedState>>(std::move(state)));
}

}  // namespace quorvane::discovery::detail
