#include "core/relay/identity_key.hpp"

#include "core/base/random.hpp"
#include "core/identity/state_directory.hpp"
#include "core/identity/state_file.hpp"

#include <openssl/crypto.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace quorvane::relay {
namespace {

using identity::CredentialStoreError;
using enum identity::CredentialStoreErrorKind;
constexpr std::size_t kKeyBytes = 32;

quorvane::Result<pairing::Secret32, CredentialStoreError> read_key(
    const std::filesystem::path& file) {
    // A file larger than a key, a link, or anything but a regular file is an unsafe path; the
    // read never blocks on a FIFO.
    auto bytes = identity::read_state_file(file, kKeyBytes);
    if (!bytes) return bytes.error();
    if (bytes->size() != kKeyBytes) {
        OPENSSL_cleanse(bytes->data(), bytes->size());
        return CredentialStoreError{InvalidRelayIdentity};
    }
    pairing::Secret32 key;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes->data()), kKeyBytes,
                key.bytes().begin());
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key;
}

}  // namespace

quorvane::Result<pairing::Secret32, CredentialStoreError> load_identity_key(
    const std::filesystem::path& state_directory) {
    if (auto prepared = identity::prepare_state_directory(state_directory); !prepared) {
        return prepared.error();
    }
    const auto file = state_directory / kIdentityKeyFileName;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) return read_key(file);

    pairing::Secret32 key;
    base::fill_random(key.bytes());
    const auto& bytes = key.bytes();
    auto created = identity::create_file_once(
        file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
    if (created) return key;
    const identity::CreateOnceFailure& failure = created.error();
    // Another process linked its key first: that one is the identity.
    if (failure.target_exists()) return read_key(file);
    if (failure.step == identity::CreateOnceFailure::Step::Write) {
        return CredentialStoreError{Write, Cause::os(failure.error)};
    }
    return CredentialStoreError{CreateFile, Cause::os(failure.error)};
}

std::string relay_device_id(const base::Uuid& device_id) {
    return "linux:" + device_id.to_string();
}

}  // namespace quorvane::relay
