#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::system_facts {

// The directory that stands for "/" when system files are read: the daemon reads the real
// system, tests a tree of captured files.
class SystemRoot {
public:
    explicit SystemRoot(std::filesystem::path root = "/") : root_(std::move(root)) {}

    const std::filesystem::path& root() const noexcept { return root_; }
    // `absolute` is a path as it is on a running system, for example "/proc/meminfo".
    std::filesystem::path resolve(std::string_view absolute) const;

    // At most `max_bytes` of a small system file (one that /proc or /sys reports with size 0
    // included); nothing when it cannot be opened or read, or is longer than the bound.
    std::optional<std::string> read_small(std::string_view absolute, std::size_t max_bytes) const;

private:
    std::filesystem::path root_;
};

}  // namespace quorvane::system_facts
