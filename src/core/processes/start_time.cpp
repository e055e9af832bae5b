#include "core/processes/start_time.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

namespace quorvane::processes {
namespace {

constexpr std::size_t kStartTimeField = 20;

bool is_stat_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::optional<std::uint64_t> start_time_from_stat(std::string_view stat) noexcept {
    const std::size_t close = stat.rfind(") ");
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 2);
    std::string_view field;
    for (std::size_t n = 0; n < kStartTimeField; ++n) {
        while (!rest.empty() && is_stat_space(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        std::size_t length = 0;
        while (length < rest.size() && !is_stat_space(rest[length])) ++length;
        field = rest.substr(0, length);
        rest.remove_prefix(length);
    }
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ProcessStat> process_stat_from_text(std::string_view stat) {
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    const auto ticks = start_time_from_stat(stat);
    if (!ticks) return std::nullopt;
    return ProcessStat{*ticks, std::string(stat.substr(open + 1, close - open - 1))};
}

boost::system::result<std::uint64_t, StartTimeError> read_start_time_ticks(
    std::uint32_t pid, const std::filesystem::path& proc_root) {
    auto stat = read_process_stat(pid, proc_root);
    if (!stat) return stat.error();
    return stat->start_time_ticks;
}

boost::system::result<ProcessStat, StartTimeError> read_process_stat(
    std::uint32_t pid, const std::filesystem::path& proc_root) {
    const auto path = proc_root / std::to_string(pid) / "stat";
    // A process that ends while its file is opened or read answers ESRCH: it is gone.
    const auto gone_or = [](int error) {
        return std::error_code(error == ESRCH ? ENOENT : error, std::system_category());
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return StartTimeError{gone_or(errno)};
    std::string text;
    std::array<char, 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        return StartTimeError{gone_or(error)};
    }
    ::close(fd);
    auto stat = process_stat_from_text(text);
    if (!stat) return StartTimeError{};
    return std::move(*stat);
}

}  // namespace quorvane::processes
