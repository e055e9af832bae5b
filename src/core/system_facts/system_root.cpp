#include "core/system_facts/system_root.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::system_facts {

std::filesystem::path SystemRoot::resolve(std::string_view absolute) const {
    while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
    return root_ / std::filesystem::path(absolute);
}

std::optional<std::string> SystemRoot::read_small(std::string_view absolute,
                                                  std::size_t max_bytes) const {
    const auto path = resolve(absolute);
    // Non-blocking, so a FIFO put in place of a file cannot hang the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > max_bytes) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return text;
}

}  // namespace quorvane::system_facts
