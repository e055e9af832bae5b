#include "core/system_facts/payload_json.hpp"

namespace quorvane::system_facts {
namespace {

void member(json::Writer& out, std::string_view name, std::string_view text) {
    out.key(name);
    out.string(text);
}
void member(json::Writer& out, std::string_view name, const base::Uuid& id) {
    member(out, name, id.to_string());
}
void member(json::Writer& out, std::string_view name, const base::DateTime& time) {
    member(out, name, base::format_rfc3339(time));
}
void member(json::Writer& out, std::string_view name, std::uint64_t value) {
    out.key(name);
    out.unsigned_integer(value);
}

template <class T>
void array_member(json::Writer& out, std::string_view name, const std::vector<T>& items) {
    out.key(name);
    out.begin_array();
    for (const auto& item : items) write_json(out, item);
    out.end_array();
}

}  // namespace

void write_json(json::Writer& out, const payloads::OperatingSystemPayload& os) {
    out.begin_object();
    member(out, "id", os.id);
    member(out, "version_id", os.version_id);
    member(out, "pretty_name", os.pretty_name);
    member(out, "kernel_release", os.kernel_release);
    out.end_object();
}

void write_json(json::Writer& out, const payloads::CapabilityDescriptor& capability) {
    out.begin_object();
    member(out, "id", capability.id);
    member(out, "version", std::uint64_t{capability.version});
    member(out, "risk", payloads::wire_name(capability.risk));
    out.key("requires_elevation");
    out.boolean(capability.requires_elevation);
    out.end_object();
}

void write_json(json::Writer& out, const payloads::IdentityPayload& identity) {
    out.begin_object();
    member(out, "device_id", identity.device_id);
    member(out, "boot_id", identity.boot_id);
    member(out, "agent_version", identity.agent_version);
    member(out, "agent_build", std::uint64_t{identity.agent_build});
    member(out, "hostname", identity.hostname);
    member(out, "architecture", identity.architecture);
    out.key("operating_system");
    write_json(out, identity.operating_system);
    array_member(out, "capabilities", identity.capabilities);
    out.end_object();
}

void write_json(json::Writer& out, const payloads::HeartbeatPayload& heartbeat) {
    out.begin_object();
    member(out, "device_id", heartbeat.device_id);
    member(out, "boot_id", heartbeat.boot_id);
    member(out, "sequence", heartbeat.sequence);
    member(out, "uptime_seconds", heartbeat.uptime_seconds);
    member(out, "state", payloads::wire_name(heartbeat.state));
    member(out, "agent_version", heartbeat.agent_version);
    member(out, "capabilities_digest", heartbeat.capabilities_digest);
    out.end_object();
}

void write_json(json::Writer& out, const payloads::FilesystemPayload& filesystem) {
    out.begin_object();
    member(out, "id", filesystem.id);
    member(out, "mount_point", filesystem.mount_point);
    member(out, "filesystem", filesystem.filesystem);
    member(out, "capacity_bytes", filesystem.capacity_bytes);
    member(out, "available_bytes", filesystem.available_bytes);
    out.end_object();
}

void write_json(json::Writer& out, const payloads::InventoryPayload& inventory) {
    out.begin_object();
    member(out, "device_id", inventory.device_id);
    member(out, "observed_at", inventory.observed_at);
    member(out, "hostname", inventory.hostname);
    member(out, "architecture", inventory.architecture);
    out.key("operating_system");
    write_json(out, inventory.operating_system);
    member(out, "logical_processor_count", std::uint64_t{inventory.logical_processor_count});
    member(out, "total_memory_bytes", inventory.total_memory_bytes);
    member(out, "booted_at", inventory.booted_at);
    array_member(out, "filesystems", inventory.filesystems);
    out.end_object();
}

}  // namespace quorvane::system_facts
