#pragma once

#include "core/payloads/processes_records.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace quorvane::validation {

inline constexpr std::size_t kMaxProcessRecords = 2'048;

// One process: a non-zero identity and thread count, and bounded texts.
Result<> validate_process_record(const payloads::ProcessRecordPayload& record);

// The records of a process listing: at most 2,048, each identified by a (pid, start time) pair
// that occurs once.
Result<> validate_processes_listing(std::span<const payloads::ProcessRecordPayload> records);

// Leaves out the records that break the record rule or repeat an identity kept before them.
LeftOut leave_out_invalid_processes(std::vector<payloads::ProcessRecordPayload>& records);

}  // namespace quorvane::validation
