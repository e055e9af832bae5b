#pragma once

#include "core/base/error.hpp"
#include "core/base/uuid.hpp"
#include "core/identity/credential_store_error.hpp"
#include "core/pairing/key_schedule.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::relay {

inline constexpr std::string_view kIdentityKeyFileName = "relay-identity-private-key-v1";

// The relay identity's X25519 private key, 32 raw bytes in the state directory. A missing file
// is created with 32 fresh random bytes, mode 0600, through a synced temporary file that is
// linked into place: a crash never leaves a partly written key file behind, and of two writers
// racing, both end up with the one that was linked first.
quorvane::Result<pairing::Secret32, identity::CredentialStoreError> load_identity_key(
    const std::filesystem::path& state_directory);

// "linux:" followed by the device UUID in lower-case hyphenated form (42 characters).
std::string relay_device_id(const base::Uuid& device_id);

}  // namespace quorvane::relay
