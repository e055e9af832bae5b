#include "core/identity/state_directory.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quorvane::identity {
namespace {

enum class Step { Create, Inspect, NotADirectory, Chmod };

struct Failure {
    Step step;
    std::error_code error;
};

std::optional<Failure> prepare(const std::filesystem::path& directory) {
    struct stat st {};
    // Every signed request prepares the directory, and it is almost always there already as it
    // should be: one lstat tells, and any other finding takes the full way below.
    if (::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & 07777) == S_IRWXU) {
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) return Failure{Step::Create, ec};
    if (::lstat(directory.c_str(), &st) != 0) {
        return Failure{Step::Inspect, {errno, std::system_category()}};
    }
    if (!S_ISDIR(st.st_mode)) return Failure{Step::NotADirectory, {}};
    // Every signed request prepares the directory; a chmod that changes nothing would still be
    // a metadata write each time.
    if ((st.st_mode & 07777) != S_IRWXU && ::chmod(directory.c_str(), S_IRWXU) != 0) {
        return Failure{Step::Chmod, {errno, std::system_category()}};
    }
    return std::nullopt;
}

}  // namespace

Result<void, IdentityError> ensure_private_directory(const std::filesystem::path& directory) {
    using enum IdentityErrorKind;
    const auto failure = prepare(directory);
    if (!failure) return {};
    switch (failure->step) {
    case Step::Create: return IdentityError{CreateDirectory, Cause::os(failure->error)};
    case Step::Inspect: return IdentityError{ReadMetadata, Cause::os(failure->error)};
    case Step::NotADirectory: return UnsafeStateDirectory;
    case Step::Chmod: return IdentityError{SetPermissions, Cause::os(failure->error)};
    }
    return UnsafeStateDirectory;
}

Result<void, CredentialStoreError> prepare_state_directory(const std::filesystem::path& directory) {
    using enum CredentialStoreErrorKind;
    const auto failure = prepare(directory);
    if (!failure) return {};
    switch (failure->step) {
    case Step::Create: return CredentialStoreError{CreateDirectory, Cause::os(failure->error)};
    case Step::Inspect: return CredentialStoreError{ReadMetadata, Cause::os(failure->error)};
    case Step::NotADirectory: return UnsafePath;
    case Step::Chmod: return CredentialStoreError{SetPermissions, Cause::os(failure->error)};
    }
    return UnsafePath;
}

}  // namespace quorvane::identity
