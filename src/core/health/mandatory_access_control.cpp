#include "core/health/mandatory_access_control.hpp"

#include "core/health/proc_text.hpp"

namespace quorvane::health {

std::optional<std::string> mandatory_access_control(
    std::optional<std::string_view> selinux_enforce,
    std::optional<std::string_view> apparmor_enabled) {
    if (selinux_enforce) {
        return std::string(trim(*selinux_enforce) == "1" ? kSelinuxEnforcing : kSelinuxPermissive);
    }
    if (apparmor_enabled) {
        auto flag = trim(*apparmor_enabled);
        if (flag == "Y" || flag == "y") return std::string(kAppArmorEnabled);
    }
    return std::nullopt;
}

}  // namespace quorvane::health
