#include "core/base/proc_stat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>

namespace quorvane::base {

std::optional<std::string> read_proc_file(std::string_view pid, std::string_view name) {
    constexpr std::size_t kMaxBytes = 64 * 1024;
    const std::string path = "/proc/" + std::string(pid) + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    std::array<char, 4096> chunk;
    // The kernel fills a read as far as it can: a short one is the end (one read for a stat
    // line or a status file).
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < chunk.size() || text.size() >= kMaxBytes) break;
    }
    ::close(fd);
    return text;
}

std::optional<ProcStat> read_proc_stat(std::string_view pid) {
    const auto file = read_proc_file(pid, "stat");
    if (!file || file->empty()) return std::nullopt;
    std::string_view text(*file);
    // The command name may hold anything, ")" included: the fields start after the last ")".
    // They are: state, parent, process group, session, and the start time as the twentieth.
    const auto paren = text.rfind(')');
    if (paren == std::string_view::npos) return std::nullopt;
    text.remove_prefix(paren + 1);
    std::array<std::string_view, 20> fields{};
    for (auto& field : fields) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        text.remove_prefix(start);
        const auto end = text.find(' ');
        field = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    if (fields[0].size() != 1) return std::nullopt;
    ProcStat stat{.state = fields[0][0]};
    pid_t* numbers[] = {&stat.parent, &stat.process_group, &stat.session};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto field = fields[i + 1];
        const auto [end, error] =
            std::from_chars(field.data(), field.data() + field.size(), *numbers[i]);
        if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    }
    const auto started = fields[19];
    const auto [end, error] =
        std::from_chars(started.data(), started.data() + started.size(), stat.start_time);
    if (error != std::errc{} || end != started.data() + started.size()) return std::nullopt;
    return stat;
}

bool leads_pid_namespace(std::string_view pid) {
    const auto file = read_proc_file(pid, "status");
    if (!file) return false;
    std::string_view text(*file);
    const auto start = text.find("\nNSpid:");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start + 7);
    text = text.substr(0, text.find('\n'));
    std::size_t fields = 0;
    std::string_view last;
    while (!text.empty()) {
        const auto begin = text.find_first_not_of(" \t");
        if (begin == std::string_view::npos) break;
        text.remove_prefix(begin);
        const auto end = text.find_first_of(" \t");
        last = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        ++fields;
    }
    return fields > 1 && last == "1";
}

}  // namespace quorvane::base
