#pragma once

#include "core/payloads/processes.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <span>

namespace quorvane::validation {

inline constexpr std::size_t kMaxProcessRecords = 2'048;

// The records of a process listing: at most 2,048, each identified by a (pid, start time) pair
// that occurs once.
Result<> validate_processes_listing(std::span<const payloads::ProcessRecordPayload> records);

}  // namespace quorvane::validation
