#pragma once

#include "core/base/json/writer.hpp"
#include "core/payloads/identity_records.hpp"

namespace quorvane::system_facts {

// The JSON forms of the identity, heartbeat and inventory replies: members in declaration order,
// UUIDs lower-case hyphenated, times in RFC 3339 UTC. No reader exists: the agent only sends them.
void write_json(json::Writer& out, const payloads::OperatingSystemPayload& os);
void write_json(json::Writer& out, const payloads::CapabilityDescriptor& capability);
void write_json(json::Writer& out, const payloads::IdentityPayload& identity);
void write_json(json::Writer& out, const payloads::HeartbeatPayload& heartbeat);
void write_json(json::Writer& out, const payloads::FilesystemPayload& filesystem);
void write_json(json::Writer& out, const payloads::InventoryPayload& inventory);

}  // namespace quorvane::system_facts
