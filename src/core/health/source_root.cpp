#include "core/health/source_root.hpp"

#include "core/base/fd.hpp"
#include "core/base/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::health {

std::filesystem::path SourceRoot::resolve(std::string_view absolute) const {
    while (absolute.starts_with('/')) absolute.remove_prefix(1);
    return root_ / absolute;
}

Result<std::string> SourceRoot::read_text(std::string_view absolute) const {
    const std::filesystem::path path = resolve(absolute);
    // Files below /proc report a size of 0, so the file is read until its end.
    base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return os_error(HealthErrorKind::Read);
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(HealthErrorKind::Read);
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > kMaxSourceBytes) {
            return os_error(HealthErrorKind::Read, EFBIG);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!base::is_valid_utf8(text)) {
        return HealthError{HealthErrorKind::Read, Cause::text("file content is not valid UTF-8")};
    }
    return text;
}

bool SourceRoot::exists(std::string_view absolute) const noexcept {
    struct stat st {};
    std::error_code ignored;
    try {
        return ::stat(resolve(absolute).c_str(), &st) == 0;
    } catch (...) {  // building the path may allocate
        return false;
    }
}

}  // namespace quorvane::health
