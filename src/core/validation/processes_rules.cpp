#include "core/validation/processes_rules.hpp"

#include "core/validation/listing_filter.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/string_set.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxUserChars = 256;
constexpr std::size_t kMaxStateChars = 32;
constexpr std::size_t kMaxCommandChars = 256;
constexpr std::size_t kMaxCommandLineChars = 4'096;

// A process identity packed into bytes, so that the keyed text hash of the duplicate sets serves
// for the pairs too.
struct Identity {
    std::array<char, sizeof(std::uint32_t) + sizeof(std::uint64_t)> bytes{};

    Identity(std::uint32_t pid, std::uint64_t start_time_ticks) noexcept {
        std::memcpy(bytes.data(), &pid, sizeof pid);
        std::memcpy(bytes.data() + sizeof pid, &start_time_ticks, sizeof start_time_ticks);
    }
    friend bool operator==(const Identity&, const Identity&) = default;
};

struct IdentityHash {
    KeyedTextHash text_hash;
    std::size_t operator()(const Identity& id) const noexcept {
        return text_hash(std::string_view(id.bytes.data(), id.bytes.size()));
    }
};

}  // namespace

Result<> validate_process_record(const payloads::ProcessRecordPayload& record) {
    if (record.pid == 0 || (record.parent_pid && *record.parent_pid == 0) ||
        record.start_time_ticks == 0) {
        return ValidationError::invalid_field("processes.record.identity");
    }
    if (auto r = check_bounded_text(record.user, "processes.record.user", kMaxUserChars); !r) {
        return r;
    }
    if (auto r = check_bounded_text(record.state, "processes.record.state", kMaxStateChars); !r) {
        return r;
    }
    if (auto r = check_bounded_text(record.command, "processes.record.command", kMaxCommandChars);
        !r) {
        return r;
    }
    if (record.command_line) {
        if (auto r = check_bounded_text(*record.command_line, "processes.record.command_line",
                                        kMaxCommandLineChars);
            !r) {
            return r;
        }
    }
    if (record.thread_count == 0) {
        return ValidationError::invalid_field("processes.record.thread_count");
    }
    return {};
}

Result<> validate_processes_listing(std::span<const payloads::ProcessRecordPayload> records) {
    if (records.size() > kMaxProcessRecords) {
        return ValidationError::too_many_values("processes.listing.processes");
    }
    std::unordered_set<Identity, IdentityHash> seen(records.size(),
                                                    IdentityHash{KeyedTextHash(new_hash_keys())});
    for (const auto& record : records) {
        if (auto r = validate_process_record(record); !r) return r;
        if (!seen.emplace(record.pid, record.start_time_ticks).second) {
            return ValidationError::duplicate_value("processes.record.identity");
        }
    }
    return {};
}

LeftOut leave_out_invalid_processes(std::vector<payloads::ProcessRecordPayload>& records) {
    return leave_out_invalid(
        records, validate_process_record,
        [](const payloads::ProcessRecordPayload& record) {
            const Identity id(record.pid, record.start_time_ticks);
            return std::string(id.bytes.data(), id.bytes.size());
        },
        "processes.record.identity");
}

}  // namespace quorvane::validation
