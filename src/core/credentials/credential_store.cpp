#include "core/credentials/credential_store.hpp"

#include "core/base/base64.hpp"
#include "core/base/unicode.hpp"
#include "core/identity/state_directory.hpp"
#include "core/identity/state_file.hpp"

#include <openssl/crypto.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace quorvane::credentials {
namespace {

using identity::CredentialStoreError;
using identity::CredentialStoreErrorKind;

// Every signed request reads the store, so each thread reads it into a buffer of its own that
// keeps its storage; the secrets it held are wiped once the records are parsed.
std::string& read_buffer() {
    thread_local std::string buffer;
    return buffer;
}

class WipedAfterUse {
public:
    explicit WipedAfterUse(std::string& bytes) noexcept : bytes_(bytes) {}
    ~WipedAfterUse() {
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_.clear();
    }
    WipedAfterUse(const WipedAfterUse&) = delete;
    WipedAfterUse& operator=(const WipedAfterUse&) = delete;

private:
    std::string& bytes_;
};

Result<std::vector<StoredCredential>> read_unlocked(const std::filesystem::path& directory) {
    if (auto prepared = identity::prepare_state_directory(directory); !prepared) {
        return prepared.error();
    }
    const auto path = directory / kCredentialsFileName;
    std::string& bytes = read_buffer();
    const WipedAfterUse wipe(bytes);
    if (auto read = identity::read_state_file(path, kMaxCredentialsFileBytes, bytes); !read) {
        // Only a file that is not there (or a link to nothing) is an empty store. Any other
        // failure (a permission problem, a loop of links) must not read as empty: the next
        // insert would then replace every paired client.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return std::vector<StoredCredential>{};
            return os_error(CredentialStoreErrorKind::ReadMetadata);
        }
        return read.error();
    }
    auto records = json::read<std::vector<StoredCredential>>(bytes);
    if (!records) {
        return CredentialStoreError{CredentialStoreErrorKind::DecodeCredentials,
                                    Cause::text(records.error().message())};
    }
    for (const auto& record : *records) {
        if (auto checked = check_record(record); !checked) return checked.error();
    }
    return std::move(*records);
}

}  // namespace

Result<std::array<std::uint8_t, kSecretBytes>> decode_secret(std::string_view secret) {
    auto bytes = base::decode_base64(secret);
    if (!bytes) {
        return CredentialStoreError{CredentialStoreErrorKind::InvalidCredentialSecret,
                                    Cause::of(bytes.error())};
    }
    const bool right_length = bytes->size() == kSecretBytes;
    std::array<std::uint8_t, kSecretBytes> out{};
    if (right_length) std::ranges::copy(*bytes, out.begin());
    // The decoded key does not outlive this call anywhere but in the caller's copy.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    if (!right_length) return CredentialStoreErrorKind::InvalidCredentialSecretLength;
    return out;
}

Result<void> check_record(const StoredCredential& record) {
    if (auto secret = decode_secret(record.secret); !secret) return secret.error();
    if (record.client_name.empty() || record.client_name.size() > kMaxClientNameBytes ||
        record.granted_capabilities.size() > kMaxGrantedCapabilities) {
        return CredentialStoreErrorKind::InvalidCredential;
    }
    return {};
}

Result<std::vector<StoredCredential>> read_store(const std::filesystem::path& state_directory) {
    return read_unlocked(state_directory);
}

Result<std::string> encode_store(const std::vector<StoredCredential>& records) {
    // The writer would replace bytes that are not UTF-8; a stored text must come back unchanged.
    for (const auto& record : records) {
        bool valid = base::is_valid_utf8(record.client_name);
        for (const auto& capability : record.granted_capabilities) {
            valid = valid && base::is_valid_utf8(capability);
        }
        if (!valid) {
            return CredentialStoreError{CredentialStoreErrorKind::EncodeCredentials,
                                        Cause::text("text is not valid UTF-8")};
        }
    }
    return json::write_pretty(records);
}

Result<void> insert(const CredentialStore& store, StoredCredential record) {
    auto guard = store.lock().lock();
    if (!guard) return CredentialStoreErrorKind::CredentialLock;
    // Refused before anything is written: a stored record outside the read limits (a name of
    // more than 80 bytes, say) would make every later read fail.
    if (auto checked = check_record(record); !checked) return checked.error();

    store.count_read();
    auto records = read_unlocked(store.state_directory());
    if (!records) return records.error();
    std::erase_if(*records, [&](const StoredCredential& stored) {
        return stored.credential_id == record.credential_id ||
               stored.workspace_system_id == record.workspace_system_id;
    });
    if (records->size() >= kMaxCredentials) return CredentialStoreErrorKind::TooManyCredentials;
    records->push_back(std::move(record));

    auto bytes = encode_store(*records);
    if (!bytes) return bytes.error();
    // A file over the read bound would lock every client out just as a bad record would.
    if (bytes->size() > kMaxCredentialsFileBytes)
        return CredentialStoreErrorKind::InvalidCredential;
    return identity::write_state_file(store.file(), *bytes);
}

Result<std::vector<StoredCredential>> load_locked(const CredentialStore& store) {
    // Readers share the lock: every signed request reads the store, and only a rewrite needs
    // to keep them out.
    auto guard = store.lock().lock_shared();
    if (!guard) return CredentialStoreErrorKind::CredentialLock;
    store.count_read();
    return read_unlocked(store.state_directory());
}

}  // namespace quorvane::credentials
