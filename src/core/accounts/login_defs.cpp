#include "core/accounts/login_defs.hpp"

#include "core/accounts/account_number.hpp"
#include "core/base/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace quorvane::accounts {
namespace {

// The whole file, or nothing. Opened once without following a link and without waiting on a
// FIFO, and checked on the descriptor, so a file swapped in by another account cannot make root
// read something else.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxLoginDefsBytes) {
        std::string data(kMaxLoginDefsBytes + 1, '\0');
        std::size_t used = 0;
        bool failed = false;
        while (used < data.size()) {
            const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            used += static_cast<std::size_t>(n);
        }
        // A file that grew past the cap while it was read counts as unreadable too.
        if (!failed && used <= kMaxLoginDefsBytes) {
            data.resize(used);
            text = std::move(data);
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

std::uint32_t parse_uid_min(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto words = base::split_unicode_whitespace(line);
        if (words.size() < 2 || words[0] != "UID_MIN") continue;
        if (auto value = parse_account_number(words[1])) return *value;
    }
    return kDefaultUidMin;
}

std::uint32_t read_uid_min(const std::filesystem::path& path) {
    const auto text = read_small_regular_file(path);
    if (!text || !base::is_valid_utf8(*text)) return kDefaultUidMin;
    return parse_uid_min(*text);
}

}  // namespace quorvane::accounts
