#pragma once

#include "core/base/error.hpp"
#include "core/identity/credential_store_error.hpp"
#include "core/identity/identity_error.hpp"

#include <filesystem>

namespace quorvane::identity {

// Prepares a state directory before every use: creates it with its missing ancestors, refuses
// anything but a real directory (a symbolic link to one included), and sets mode 0700 on it
// (only on it: created ancestors keep their creation mode).
Result<void, IdentityError> ensure_private_directory(const std::filesystem::path& directory);

// The same steps with the errors of the other state files (TLS identity, credential store,
// relay identity, the parent of every write_state_file target).
Result<void, CredentialStoreError> prepare_state_directory(const std::filesystem::path& directory);

}  // namespace quorvane::identity
