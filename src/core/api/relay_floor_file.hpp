#pragma once

// The file of relay floors, `relay-floors.json` in the state directory, in the form that a full
// file system can still take: two slots of a fixed size, written in turn in place, so that a
// write needs no new space once the file is made (it is made whole, every byte written, with
// copy-on-write off where the file system has it). Each slot holds the floors of one write under
// a sequence number and a checksum: a write torn by a crash spoils only the slot it went to, and
// the other keeps the floors of the write before it, which covered every body served until then.
//
// A slot, all numbers little-endian:
//   bytes 0-7    "qvfloor1"
//   bytes 8-15   sequence number, one more at each write
//   bytes 16-19  number of floors, at most kMaxRelayFloors
//   bytes 20-23  CRC-32C of bytes 0-19 and of the floors
//   then each floor: 16 bytes of the credential id, 8 of the Unix seconds of its sent_at (signed),
//   4 of its nanoseconds with the top bit set for a leap second
// The rest of the slot is not read. A slot whose head or checksum does not hold is not whole.

#include "core/base/json/codec.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/identity/credential_store_error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::api {

inline constexpr std::string_view kRelayFloorsFileName = "relay-floors.json";
// Floors the file keeps at most; past this, the oldest floor goes.
inline constexpr std::size_t kMaxRelayFloors = 4'096;
inline constexpr std::size_t kRelayFloorHeadBytes = 24;
inline constexpr std::size_t kRelayFloorBytes = 28;
// A whole number of pages, so that a write to one slot shares no block with the other.
inline constexpr std::size_t kRelayFloorSlotBytes =
    (kRelayFloorHeadBytes + kMaxRelayFloors * kRelayFloorBytes + 4095) / 4096 * 4096;
inline constexpr std::size_t kRelayFloorsFileBytes = 2 * kRelayFloorSlotBytes;
// The read bound of the file, in either form (the JSON one keeps about 100 bytes a floor).
inline constexpr std::uintmax_t kMaxRelayFloorsFileBytes = 1'048'576;
static_assert(kRelayFloorsFileBytes <= kMaxRelayFloorsFileBytes);

// One credential's floor as the file keeps it.
struct RelayFloor {
    base::Uuid credential_id;
    base::DateTime sent_at;  // the latest sent_at of a relayed POST served for the credential
};

// What a floor file holds.
struct RelayFloors {
    std::vector<RelayFloor> floors;
    // The slot they were read from, and its sequence number; nothing for a file of the form
    // earlier versions wrote, a JSON array of {credential_id, sent_at}, which has no slots.
    std::optional<std::size_t> slot;
    std::uint64_t sequence = 0;
};

// The floors of the newer whole slot, or of a JSON array as earlier versions wrote it.
// DecodeRelayFloors when neither slot is whole, or for anything else.
Result<RelayFloors, identity::CredentialStoreError> decode_relay_floors(std::string_view bytes);

// The bytes of a slot holding `floors` (at most kMaxRelayFloors) under `sequence`: its head and
// floors, without the unused rest.
std::string encode_relay_floor_slot(std::span<const RelayFloor> floors, std::uint64_t sequence);

// A whole file of kRelayFloorsFileBytes: `floors` under `sequence` in slot 0, slot 1 empty.
std::string encode_relay_floors_file(std::span<const RelayFloor> floors, std::uint64_t sequence);

}  // namespace quorvane::api

template <>
struct quorvane::json::Record<quorvane::api::RelayFloor> {
    using T = quorvane::api::RelayFloor;
    static constexpr std::string_view name = "RelayFloor";
    static constexpr auto fields = std::make_tuple(json::field("credential_id", &T::credential_id),
                                                   json::field("sent_at", &T::sent_at));
};
