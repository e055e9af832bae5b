#include "core/config/load.hpp"

#include "core/base/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvane::config {
namespace {

bool bounded_regular_file(const struct stat& st) noexcept {
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kMaxConfigBytes;
}

}  // namespace

Result<AgentConfig, ConfigError> load(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(ConfigErrorKind::ReadMetadata);
    // Checked from the metadata, so a device, a pipe or a huge file is refused unread.
    if (!bounded_regular_file(st)) return ConfigErrorKind::InvalidFile;

    // Non-blocking open: should the path turn into a pipe after the check, the open does not
    // hang; the check is repeated on what was opened.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return os_error(ConfigErrorKind::Read);
    if (::fstat(fd.get(), &st) != 0) return os_error(ConfigErrorKind::Read);
    if (!bounded_regular_file(st)) return ConfigErrorKind::InvalidFile;

    std::string bytes;
    bytes.resize(kMaxConfigBytes + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(ConfigErrorKind::Read);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // The file grew past the bound after the check.
    if (filled > kMaxConfigBytes) return ConfigErrorKind::InvalidFile;
    bytes.resize(filled);
    return parse(bytes);
}

}  // namespace quorvane::config
