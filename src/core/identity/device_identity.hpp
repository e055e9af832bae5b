#pragma once

#include "core/base/error.hpp"
#include "core/base/uuid.hpp"
#include "core/identity/identity_error.hpp"

#include <cstdint>
#include <filesystem>

namespace quorvane::identity {

inline constexpr const char* kDeviceIdFileName = "device-id";
inline constexpr std::uintmax_t kMaxDeviceIdBytes = 64;

// Reads an existing device-id: a regular file (not a symbolic link) of at most 64 bytes holding
// a UUID in any standard text form, surrounded by white space or not.
Result<base::Uuid, IdentityError> read_device_id(const std::filesystem::path& file);

// The stable device identity in `state_directory`, created on first use. An existing file that
// cannot be used is reported, never replaced.
Result<base::Uuid, IdentityError> load_or_create_device_id(
    const std::filesystem::path& state_directory);

}  // namespace quorvane::identity
