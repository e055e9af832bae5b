#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/health/collect_sample.hpp"
#include "core/health/health_error.hpp"
#include "core/payloads/telemetry_records.hpp"
#include "core/system_facts/identity_rules.hpp"
#include "core/system_facts/meminfo_total.hpp"
#include "core/system_facts/payload_json.hpp"
#include "core/system_facts/processor_count.hpp"
#include "core/system_facts/replies.hpp"
#include "core/telemetry_store/store.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/system_rules.hpp"
#include "core/validation/telemetry_rules.hpp"

#include <array>
#include <span>
#include <tuple>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;
using validation::ValidationError;

constexpr std::size_t kMaxAgentVersionChars = 40;
constexpr std::uint64_t kMaxClientInteger = validation::kSafeIntegerLimit - 1;
constexpr std::uint32_t kMaxProcessorCount = 4096;

// Seconds and nanoseconds of the instant; the leap-second mark does not order anything.
std::tuple<std::int64_t, std::uint32_t> instant(const base::DateTime& t) {
    return {t.unix_seconds(), t.subsecond_nanoseconds()};
}

// The system facts as they stand; any stored credential.
constexpr RouteSpec kIdentityRoute{Method::Get, "/v1/identity", std::nullopt, false,
                                   protocol::kinds::kIdentity};

ApiResult<HttpResponse> identity(const RouteRequest& request) {
    if (auto id = authenticate_route(request, kIdentityRoute); !id) return id.error();
    // No reply check: the facts are sent as they stand.
    return reply_written(kIdentityRoute.kinds.response, [&](json::Writer& out) {
        system_facts::write_json(out, request.context.facts);
    });
}

validation::Result<> check_heartbeat(const payloads::HeartbeatPayload& heartbeat) {
    if (auto r = validation::check_bounded_text(heartbeat.agent_version, "agent_version",
                                                kMaxAgentVersionChars);
        !r) {
        return r;
    }
    if (heartbeat.sequence > kMaxClientInteger || heartbeat.uptime_seconds > kMaxClientInteger) {
        return ValidationError::invalid_field("heartbeat.integer");
    }
    return validation::check_base64_key32(heartbeat.capabilities_digest, "capabilities_digest");
}

// The next number of the shared sequence and the capability digest.
constexpr RouteSpec kHeartbeatRoute{Method::Get, "/v1/heartbeat",
                                    protocol::capabilities::kSystemHeartbeat, false,
                                    protocol::kinds::kHeartbeat};

ApiResult<HttpResponse> heartbeat(const RouteRequest& request) {
    if (auto id = authenticate_route(request, kHeartbeatRoute); !id) return id.error();
    const auto& state = request.context;
    const std::uint64_t uptime =
        system_facts::uptime_seconds(state.start_instant, state.tools.clock->steady_now());
    // The number is drawn before the reply check: a heartbeat that then fails still uses it.
    const std::uint64_t sequence = state.tables.next_heartbeat_sequence();
    const auto payload = system_facts::heartbeat_payload(state.facts, sequence, uptime);
    if (auto checked = check_reply(check_heartbeat(payload)); !checked) return checked.error();
    return reply_written(kHeartbeatRoute.kinds.response,
                         [&](json::Writer& out) { system_facts::write_json(out, payload); });
}

validation::Result<> check_inventory(const payloads::InventoryPayload& inventory) {
    if (auto r = system_facts::check_hostname(inventory.hostname); !r) return r;
    if (auto r = system_facts::check_architecture(inventory.architecture); !r) return r;
    if (auto r = validation::validate_operating_system(inventory.operating_system); !r) return r;
    if (inventory.logical_processor_count < 1 ||
        inventory.logical_processor_count > kMaxProcessorCount) {
        return ValidationError::invalid_field("logical_processor_count");
    }
    if (inventory.total_memory_bytes < 1 || inventory.total_memory_bytes > kMaxClientInteger ||
        instant(inventory.booted_at) > instant(inventory.observed_at)) {
        return ValidationError::invalid_field("inventory.time_or_memory");
    }
    // Filesystems are never reported, so there are no ids to compare.
    return {};
}

// The host, its processors and memory, and the agent's start time.
constexpr RouteSpec kInventoryRoute{Method::Get, "/v1/inventory",
                                    protocol::capabilities::kSystemInventory, false,
                                    protocol::kinds::kInventory};

ApiResult<HttpResponse> inventory(const RouteRequest& request) {
    if (auto id = authenticate_route(request, kInventoryRoute); !id) return id.error();
    const auto& state = request.context;
    payloads::InventoryPayload payload;
    payload.device_id = state.facts.device_id;
    payload.observed_at = state.tools.clock->utc_now();
    payload.hostname = state.facts.hostname;
    payload.architecture = state.facts.architecture;
    payload.operating_system = state.facts.operating_system;
    // Both read on this thread: a few small files, no waiting.
    payload.logical_processor_count =
        system_facts::logical_processor_count(state.tools.system_root);
    payload.total_memory_bytes = system_facts::inventory_memory_bytes(state.tools.system_root);
    payload.booted_at = state.start_time;
    if (auto checked = check_reply(check_inventory(payload)); !checked) return checked.error();
    return reply_written(kInventoryRoute.kinds.response,
                         [&](json::Writer& out) { system_facts::write_json(out, payload); });
}

// One health sample taken now on the blocking pool, not stored.
constexpr RouteSpec kSystemHealthRoute{Method::Get, "/v1/system/health",
                                       protocol::capabilities::kSystemInventory, false,
                                       protocol::kinds::kSystemHealth};

asio::awaitable<ApiResult<HttpResponse>> system_health(const RouteRequest& request) {
    if (auto id = authenticate_route(request, kSystemHealthRoute); !id) co_return id.error();
    // The sample's systemctl run goes through the context's runner, its files are read below
    // the context's system root.
    auto job = [&context = request.context] {
        const DaemonTools& tools = context.tools;
        return health::collect_sample(
            health::SampleSources{.runner = *tools.runner,
                                  .root = health::SourceRoot(tools.system_root.root())},
            context.facts.device_id);
    };
    auto sample = co_await run_blocking(request, std::move(job));
    if (!sample) co_return sample.error();
    if (!*sample) co_return ApiError::health(std::move(*sample).error());
    // The sample rule is the one every sample of a telemetry listing passes.
    const payloads::HealthSamplePayload& taken = **sample;
    if (auto checked = check_reply(validation::validate_telemetry_listing(std::span(&taken, 1)));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kSystemHealthRoute.kinds.response, taken);
}

// The stored samples of a range, thinned to the limit.
constexpr RouteSpec kTelemetryQueryRoute{Method::Post, "/v1/telemetry/query",
                                         protocol::capabilities::kSystemInventory, false,
                                         protocol::kinds::kTelemetryQuery};

asio::awaitable<ApiResult<HttpResponse>> telemetry_query(const RouteRequest& request) {
    auto accepted = accept_post<payloads::TelemetryQueryPayload>(
        request, kTelemetryQueryRoute, validation::validate_telemetry_query);
    if (!accepted) co_return accepted.error();
    const auto& query = accepted->payload;
    auto job = [path = request.context.stores.telemetry_database_path, query] {
        return telemetry_store::query(path, query.from, query.to, query.limit);
    };
    auto listing = co_await run_blocking(request, std::move(job));
    if (!listing) co_return listing.error();
    if (!*listing) co_return ApiError::telemetry(std::move(*listing).error());
    const payloads::TelemetryListingPayload& found = **listing;
    // A listing that fails its check is dropped whole; no partial listing is sent.
    if (auto checked = check_reply(validation::validate_telemetry_listing(found.samples));
        !checked) {
        co_return checked.error();
    }
    co_return protocol::reply(kTelemetryQueryRoute.kinds.response, found);
}

}  // namespace

std::span<const Route> system_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kIdentityRoute, answered<&identity>),
        bind_route(kHeartbeatRoute, answered<&heartbeat>),
        bind_route(kInventoryRoute, answered<&inventory>),
        bind_route(kSystemHealthRoute, answered<&system_health>),
        bind_route(kTelemetryQueryRoute, answered<&telemetry_query>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
