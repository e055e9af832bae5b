#include "core/relay/identity_key.hpp"

#include "core/base/random.hpp"
#include "core/identity/state_directory.hpp"
#include "core/identity/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quorvane::relay {
namespace {

using credentials::CredentialStoreError;
using enum credentials::CredentialStoreErrorKind;
constexpr std::size_t kKeyBytes = 32;

quorvane::Result<pairing::Secret32, CredentialStoreError> read_key(
    const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return os_error(ReadMetadata);
    if (!S_ISREG(info.st_mode)) return CredentialStoreError{UnsafePath};
    if (info.st_size > static_cast<off_t>(kKeyBytes)) return CredentialStoreError{UnsafePath};

    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return os_error(Read);
    // One byte more than a key, so that a file that grew since the check is still refused.
    std::array<std::uint8_t, kKeyBytes + 1> buffer{};
    std::size_t length = 0;
    while (length < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + length, buffer.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            pairing::wipe(buffer);
            return os_error(Read, error);
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (length != kKeyBytes) {
        pairing::wipe(buffer);
        return CredentialStoreError{InvalidRelayIdentity};
    }
    pairing::Secret32 key;
    std::copy_n(buffer.begin(), kKeyBytes, key.bytes().begin());
    pairing::wipe(buffer);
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
