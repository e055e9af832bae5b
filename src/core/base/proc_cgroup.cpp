#include "core/base/proc_cgroup.hpp"

namespace quorvane::base {

ProcessCgroup parse_proc_cgroup(std::string_view text) {
    ProcessCgroup out;
    while (!text.empty()) {
        const auto feed = text.find('\n');
        const auto line = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        // "<hierarchy id>:<controllers>:<path>"; the path itself may hold colons.
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto id = line.substr(0, first);
        auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = std::string(line.substr(second + 1));
        if (id == "0" && controllers.empty()) {
            out.unified = path;
            continue;
        }
        if (controllers == "name=systemd") out.systemd_v1 = path;
        while (!controllers.empty()) {
            const auto comma = controllers.find(',');
            if (controllers.substr(0, comma) == "cpu") out.cpu_v1 = path;
            controllers.remove_prefix(comma == std::string_view::npos ? controllers.size()
                                                                      : comma + 1);
        }
    }
    return out;
}

}  // namespace quorvane::base
