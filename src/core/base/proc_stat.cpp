#include "core/base/proc_stat.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>

namespace quorvane::base {

std::optional<ProcStat> read_proc_stat(std::string_view pid) {
    const std::string path = "/proc/" + std::string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 1024> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size() - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    // The command name may hold anything, ")" included: the fields start after the last ")".
    // They are: state, parent, process group, session.
    const auto paren = text.rfind(')');
    if (paren == std::string_view::npos) return std::nullopt;
    text.remove_prefix(paren + 1);
    std::array<std::string_view, 4> fields{};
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
    return stat;
}

}  // namespace quorvane::base
