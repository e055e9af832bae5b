#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/base/error.hpp"
#include "core/credentials/stored_credential.hpp"
#include "core/identity/credential_store_error.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::credentials {

inline constexpr const char* kCredentialsFileName = "credentials.json";
inline constexpr std::uintmax_t kMaxCredentialsFileBytes = 262144;
inline constexpr std::size_t kMaxCredentials = 64;
inline constexpr std::size_t kMaxClientNameBytes = 80;
inline constexpr std::size_t kMaxGrantedCapabilities = 64;
inline constexpr std::size_t kSecretBytes = 32;

template <class T>
using Result = boost::system::result<T, identity::CredentialStoreError>;

// The store handle: the state directory and the process-wide store lock. Copies share the lock,
// so every read-modify-write of credentials.json in the process is serialised, and every read
// sees the file before or after a whole rewrite.
class CredentialStore {
public:
    // A handle with a new lock.
    explicit CredentialStore(std::filesystem::path state_directory)
        : state_directory_(std::move(state_directory)),
          lock_(std::make_shared<base::BreakableMutex>()) {}
    // A handle sharing an existing lock.
    CredentialStore(std::filesystem::path state_directory,
                    std::shared_ptr<base::BreakableMutex> lock)
        : state_directory_(std::move(state_directory)), lock_(std::move(lock)) {}

    const std::filesystem::path& state_directory() const noexcept { return state_directory_; }
    std::filesystem::path file() const { return state_directory_ / kCredentialsFileName; }
    base::BreakableMutex& lock() const noexcept { return *lock_; }
    const std::shared_ptr<base::BreakableMutex>& shared_lock() const noexcept { return lock_; }

    // How often this handle and its copies opened credentials.json to read it (load_locked and
    // insert), so that a caller can tell how many reads a request cost.
    std::uint64_t reads() const noexcept { return reads_->load(std::memory_order_relaxed); }
    void count_read() const noexcept { reads_->fetch_add(1, std::memory_order_relaxed); }

private:
    std::filesystem::path state_directory_;
    std::shared_ptr<base::BreakableMutex> lock_;
    std::shared_ptr<std::atomic<std::uint64_t>> reads_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The 32 secret bytes of a stored secret: canonical padded base64 of exactly 32 bytes.
Result<std::array<std::uint8_t, kSecretBytes>> decode_secret(std::string_view secret);

// The checks every read applies to each record: the secret, then the name (1 to 80 bytes) and
// the number of capabilities (at most 64).
Result<void> check_record(const StoredCredential& record);

// Every stored credential in file order; an absent file is an empty store. The caller holds the
// store lock.
Result<std::vector<StoredCredential>> read_store(const std::filesystem::path& state_directory);

// The bytes of credentials.json: pretty JSON with two-space indentation, no final line feed.
Result<std::string> encode_store(const std::vector<StoredCredential>& records);

// Adds a credential under the store lock, replacing any with the same credential id or the same
// workspace system id. A record that a later read would refuse is refused here, so that one
// pairing can never lock every client out.
Result<void> insert(const CredentialStore& store, StoredCredential record);

// read_store under the store lock, held shared with other readers.
Result<std::vector<StoredCredential>> load_locked(const CredentialStore& store);

}  // namespace quorvane::credentials
