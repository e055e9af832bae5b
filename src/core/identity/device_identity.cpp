#include "core/identity/device_identity.hpp"

#include "core/base/unicode.hpp"
#include "core/identity/state_directory.hpp"
#include "core/identity/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvane::identity {

Result<base::Uuid, IdentityError> read_device_id(const std::filesystem::path& file) {
    using enum IdentityErrorKind;
    struct stat st {};
    // The error keeps the system's code, so the caller can tell "not found" apart.
    if (::lstat(file.c_str(), &st) != 0) return os_error(ReadMetadata);
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxDeviceIdBytes) {
        return UnsafeIdentityFile;
    }

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return os_error(Read);
    std::string text(kMaxDeviceIdBytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            return os_error(Read, saved);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Grown past the bound since the check.
    if (filled > kMaxDeviceIdBytes) return UnsafeIdentityFile;
    text.resize(filled);
    if (!base::is_valid_utf8(text)) {
        return IdentityError{Read, Cause::text("stream did not contain valid UTF-8")};
    }

    auto id = base::Uuid::parse(base::trim_unicode_whitespace(text));
    if (!id) return IdentityError{InvalidIdentity, Cause::of(id.error())};
    return *id;
}

Result<base::Uuid, IdentityError> load_or_create_device_id(
    const std::filesystem::path& state_directory) {
    using enum IdentityErrorKind;
    if (auto prepared = ensure_private_directory(state_directory); !prepared) {
        return prepared.error();
    }
    const std::filesystem::path file = state_directory / kDeviceIdFileName;
    auto existing = read_device_id(file);
    if (existing) return existing;
    const auto os = existing.error().os_error();
    if (existing.error().kind() != ReadMetadata || !os ||
        *os != std::errc::no_such_file_or_directory) {
        return existing.error();
    }

    const base::Uuid id = base::Uuid::new_v4();
    auto created = create_file_once(file, id.to_string() + "\n", S_IRUSR | S_IWUSR);
    if (created) return id;
    const CreateOnceFailure& failure = created.error();
    // Another process created it since our read: its identity is the one.
    if (failure.target_exists()) return read_device_id(file);
    if (failure.step == CreateOnceFailure::Step::Write) {
        return IdentityError{Write, Cause::os(failure.error)};
    }
    return IdentityError{Create, Cause::os(failure.error)};
}

}  // namespace quorvane::identity
