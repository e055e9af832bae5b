/*
 * Converts relay floors to and from their stored bytes. A file is either a JSON array or two
 * fixed-size binary slots, each with a sequence number and a checksum; decoding takes the whole
 * slot with the higher sequence, so one damaged slot still leaves the other to read. Encoding
 * produces binary slots only, and its field order must match the offsets `read_slot` uses.
 */
#include "core/api/relay_floor_file.hpp"

#include <boost/crc.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace quorvane::api {
namespace {

using identity::CredentialStoreError;
using identity::CredentialStoreErrorKind;

constexpr std::string_view kSlotMagic = "qvfloor1";
// The fixed offsets count on these eight bytes: sequence at 8, count at 16, checksum at 20.
static_assert(kSlotMagic.size() == 8);
// Nanoseconds stay below 1,000,000,000, which is less than 2^30, so the top bit is free to mark a
// leap second.
constexpr std::uint32_t kLeapSecondBit = 0x8000'0000U;

using Crc32c = boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true>;

// Least significant byte first on every host: a 32-bit 0x01020304 is written as 04 03 02 01.
template <class T>
void put(std::string& out, T value) {
    std::array<char, sizeof(T)> bytes{};
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i) & 0xFFU);
    }
    out.append(bytes.data(), bytes.size());
}

template <class T>
T get(std::string_view bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Through `unsigned char`, as a negative `char` would sign-extend and set all the higher
        // bits.
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return static_cast<T>(value);
}

// Skips the checksum's own field at bytes 20 to 23, and whatever lies after the last counted
// floor.
std::uint32_t checksum(std::string_view slot, std::size_t floors) {
    Crc32c crc;
    crc.process_bytes(slot.data(), 20);
    crc.process_bytes(slot.data() + kRelayFloorHeadBytes, floors * kRelayFloorBytes);
    return crc.checksum();
}

// The floors of a whole slot; nothing for one that is torn, spoilt or never written.
std::optional<RelayFloors> read_slot(std::string_view slot, std::size_t index) {
    if (slot.substr(0, kSlotMagic.size()) != kSlotMagic) return std::nullopt;
    const auto count = get<std::uint32_t>(slot, 16);
    // Must come before the checksum, which reads as many floors as the count claims.
    if (count > kMaxRelayFloors) return std::nullopt;
    if (checksum(slot, count) != get<std::uint32_t>(slot, 20)) return std::nullopt;
    RelayFloors read{{}, index, get<std::uint64_t>(slot, 8)};
    read.floors.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kRelayFloorHeadBytes + i * kRelayFloorBytes;
        base::Uuid::Bytes id{};
        std::memcpy(id.data(), slot.data() + at, id.size());
        const auto nanoseconds = get<std::uint32_t>(slot, at + 24);
        const std::uint32_t subsecond = nanoseconds & ~kLeapSecondBit;
        if (subsecond >= 1'000'000'000U) return std::nullopt;
        read.floors.push_back(
            {base::Uuid(id), base::DateTime::from_unix(get<std::int64_t>(slot, at + 16), subsecond,
                                                       (nanoseconds & kLeapSecondBit) != 0)});
    }
    return read;
}

CredentialStoreError undecodable(std::string text) {
    return {CredentialStoreErrorKind::DecodeRelayFloors, Cause::text(std::move(text))};
}

}  // namespace

Result<RelayFloors, CredentialStoreError> decode_relay_floors(std::string_view bytes) {
    const auto first = bytes.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && bytes[first] == '[') {
        // Floors read from JSON belong to no slot, so they carry no index and sequence 0.
        auto stored = json::read<std::vector<RelayFloor>>(bytes);
        if (!stored) return undecodable(stored.error().message());
        return RelayFloors{std::move(*stored), std::nullopt, 0};
    }
    if (bytes.size() != kRelayFloorsFileBytes) {
        return undecodable("the file has neither the size of two floor slots nor a JSON array");
    }
    std::optional<RelayFloors> newer;
    for (std::size_t index = 0; index < 2; ++index) {
        auto slot =
            read_slot(bytes.substr(index * kRelayFloorSlotBytes, kRelayFloorSlotBytes), index);
        // With sequences 7 and 8 the slot of 8 wins; if that one is torn, 7 is used. On a tie the
        // first slot stays.
        if (slot && (!newer || slot->sequence > newer->sequence)) newer = std::move(slot);
    }
    if (!newer) return undecodable("neither floor slot is whole");
    return std::move(*newer);
}

std::string encode_relay_floor_slot(std::span<const RelayFloor> floors, std::uint64_t sequence) {
    // Floors past the maximum are dropped from the end, so the caller's order decides which are
    // kept.
    floors = floors.first(std::min(floors.size(), kMaxRelayFloors));
    std::string slot;
    slot.reserve(kRelayFloorHeadBytes + floors.size() * kRelayFloorBytes);
    slot.append(kSlotMagic);
    put(slot, sequence);
    put(slot, static_cast<std::uint32_t>(floors.size()));
    // Holds the checksum's place until the floors are appended and it can be computed.
    put(slot, std::uint32_t{0});
    for (const RelayFloor& floor : floors) {
        const auto& id = floor.credential_id.bytes();
        slot.append(reinterpret_cast<const char*>(id.data()), id.size());
        put(slot, floor.sent_at.unix_seconds());
        put(slot, floor.sent_at.subsecond_nanoseconds() |
                      (floor.sent_at.is_leap_second() ? kLeapSecondBit : 0U));
    }
    std::string sum;
    put(sum, checksum(slot, floors.size()));
    slot.replace(20, sum.size(), sum);
    return slot;
}

std::string encode_relay_floors_file(std::span<const RelayFloor> floors, std::uint64_t sequence) {
    std::string file = encode_relay_floor_slot(floors, sequence);
    // The zero padding leaves the second slot without the magic, so only the first one decodes.
    file.resize(kRelayFloorsFileBytes, '\0');
    return file;
}

}  // namespace quorvane::api
