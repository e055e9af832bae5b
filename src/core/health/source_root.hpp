#pragma once

#include "core/health/health_error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::health {

// The files a health sample reads, by their place on a running system.
inline constexpr std::string_view kUptimePath = "/proc/uptime";
inline constexpr std::string_view kLoadavgPath = "/proc/loadavg";
inline constexpr std::string_view kMeminfoPath = "/proc/meminfo";
inline constexpr std::string_view kStatPath = "/proc/stat";
inline constexpr std::string_view kNetDevPath = "/proc/net/dev";
inline constexpr std::string_view kRebootRequiredPath = "/run/reboot-required";
inline constexpr std::string_view kVarRebootRequiredPath = "/var/run/reboot-required";
inline constexpr std::string_view kSelinuxEnforcePath = "/sys/fs/selinux/enforce";
inline constexpr std::string_view kAppArmorEnabledPath = "/sys/module/apparmor/parameters/enabled";

// Files larger than this are refused: no source of a sample comes near it.
inline constexpr std::size_t kMaxSourceBytes = std::size_t{16} << 20;

// The directory that stands for "/" when the sources are read. The daemon reads the real
// system; tests point it at a tree of captured files.
class SourceRoot {
public:
    explicit SourceRoot(std::filesystem::path root = "/") : root_(std::move(root)) {}

    const std::filesystem::path& root() const noexcept { return root_; }
    std::filesystem::path resolve(std::string_view absolute) const;

    // The whole file as UTF-8 text; a file that cannot be read, is not UTF-8 or is larger than
    // kMaxSourceBytes gives `Read`.
    Result<std::string> read_text(std::string_view absolute) const;

    // True when the file's metadata can be read, following links; any error counts as absence.
    bool exists(std::string_view absolute) const noexcept;

private:
    std::filesystem::path root_;
};

}  // namespace quorvane::health
