#pragma once

#include "core/payloads/files_records.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quorvane::files {

// The full Unicode lower-case form of a UTF-8 name (context-dependent mappings included, such
// as a final sigma), never a byte-wise ASCII fold.
std::string lower_case(std::string_view name);

// Sorts a listing in place, stably: directories first (a link to a directory is not one), then
// by the lower-case name compared byte by byte, a prefix first; equal names keep their order.
void sort_entries(std::vector<payloads::FileEntry>& entries);

}  // namespace quorvane::files
