#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::health {

inline constexpr std::string_view kSelinuxEnforcing = "SELinux enforcing";
inline constexpr std::string_view kSelinuxPermissive = "SELinux permissive";
inline constexpr std::string_view kAppArmorEnabled = "AppArmor enabled";

// The state of the mandatory access control from the texts of /sys/fs/selinux/enforce and
// /sys/module/apparmor/parameters/enabled; a file that could not be read is passed as nullopt.
// SELinux wins whenever its file could be read.
std::optional<std::string> mandatory_access_control(
    std::optional<std::string_view> selinux_enforce,
    std::optional<std::string_view> apparmor_enabled);

}  // namespace quorvane::health
