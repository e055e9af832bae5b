#pragma once

#include "core/base/uuid.hpp"
#include "core/system_facts/system_root.hpp"

namespace quorvane::system_facts {

inline constexpr std::string_view kBootIdPath = "/proc/sys/kernel/random/boot_id";

// The kernel's boot id; a fresh random UUID when it cannot be read or parsed.
base::Uuid read_boot_id(const SystemRoot& root);

}  // namespace quorvane::system_facts
