/*
 * Reads etc/resolv.conf below a given root and collects its name servers and search domains. The
 * file is read whole within a size limit, checked as UTF-8 and then parsed line by line. Failures
 * give an empty configuration instead of an error, so a caller cannot tell an unreadable file from
 * one without entries.
 */
#include "core/network/resolver_configuration.hpp"

#include "core/base/unicode.hpp"
#include "core/network/text_fields.hpp"
#include "core/validation/network_address.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace quorvane::network {
namespace {

// Counts for one line; names from several lines add up.
constexpr std::size_t kMaxSearchNamesPerLine = 64;
// Far beyond any real resolver file; a larger one is not read at all.
constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;

// unique drops only neighbouring duplicates, so the sort must come first. The order of the file is
// lost.
void sort_unique(std::vector<std::string>& values) {
    std::ranges::sort(values);
    const auto [first, last] = std::ranges::unique(values);
    values.erase(first, last);
}

// The whole file, or nothing. Opened without blocking and read only when it is a regular file
// (a link is followed, as resolv.conf is often one), so a FIFO put in its place cannot stall the
// listing.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    struct stat st {};
    // Asks the open descriptor, not the path, so the type checked is that of the file being read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string text;
        std::array<char, 16384> buffer{};
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0) {
                // A signal interrupted the read before any data came; try again.
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            text.append(buffer.data(), static_cast<std::size_t>(n));
            // Checked after every chunk, so a file that grows while being read is stopped too.
            // Exactly 4 MiB still passes.
            if (text.size() > kMaxFileBytes) {
                ok = false;
                break;
            }
        }
        if (ok) out = std::move(text);
    }
    ::close(fd);
    return out;
}

}  // namespace

ResolverConfiguration parse_resolver_configuration(std::string_view text) {
    ResolverConfiguration out;
    for (auto raw : output_lines(text)) {
        const auto line = base::trim_unicode_whitespace(raw);
        if (line.empty() || line.front() == '#') continue;
        const auto fields = base::split_unicode_whitespace(line);
        if (fields.empty()) continue;
        if (fields[0] == "nameserver") {
            // Only the first value counts, and one that is not an IP address is skipped without an
            // error.
            if (fields.size() > 1 && validation::is_ip_address(fields[1])) {
                out.dns_servers.emplace_back(fields[1]);
            }
        } else if (fields[0] == "search" || fields[0] == "domain") {
            // The extra 1 is the keyword in fields[0]: with 70 names end is 65, and names 1 to 64
            // are kept.
            const std::size_t end = std::min(fields.size(), kMaxSearchNamesPerLine + 1);
            for (std::size_t i = 1; i < end; ++i) out.dns_search_domains.emplace_back(fields[i]);
        }
    }
    sort_unique(out.dns_servers);
    sort_unique(out.dns_search_domains);
    return out;
}

ResolverConfiguration read_resolver_configuration(const std::filesystem::path& root) {
    // The relative path matters: with a leading slash, operator/ would discard `root`.
    auto text = read_small_file(root / "etc/resolv.conf");
    if (!text || !base::is_valid_utf8(*text)) return {};
    return parse_resolver_configuration(*text);
}

}  // namespace quorvane::network
