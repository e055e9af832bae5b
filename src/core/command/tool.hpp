#pragma once

#include <array>
#include <string_view>

namespace quorvane::command {

// Every external program the agent runs. Each one has a fixed absolute path with one fallback.
enum class Tool {
    Uname,
    Hostname,
    Systemctl,
    Id,
    Getent,
    Runuser,
    Kill,
    SystemdAnalyze,
    Restorecon,
    Ps,
    Findmnt,
    Lsblk,
    Journalctl,
    Useradd,
    Usermod,
    Userdel,
    Chpasswd,
    Groupadd,
    Groupdel,
    Gpasswd,
    Lastlog,
    Rpm,
    Dnf,
    Ip,
    Ss,
    Resolvectl,
    Nmcli,
    FirewallCmd,
    Timeout,
    Docker,
    Podman,
    Loginctl,
};

struct ToolInfo {
    Tool tool;
    std::string_view name;      // the program's file name, also used for search-path lookups
    std::string_view path;      // tried first
    std::string_view fallback;  // tried when `path` is not an executable file; empty: none
    bool systemd = false;       // gets SYSTEMD_COLORS=0 and an empty SYSTEMD_PAGER
};

inline constexpr std::array kTools{
    ToolInfo{Tool::Uname, "uname", "/usr/bin/uname", "/bin/uname"},
    ToolInfo{Tool::Hostname, "hostname", "/usr/bin/hostname", "/bin/hostname"},
    ToolInfo{Tool::Systemctl, "systemctl", "/usr/bin/systemctl", "/bin/systemctl", true},
    ToolInfo{Tool::Id, "id", "/usr/bin/id", "/bin/id"},
    ToolInfo{Tool::Getent, "getent", "/usr/bin/getent", "/bin/getent"},
    ToolInfo{Tool::Runuser, "runuser", "/usr/sbin/runuser", "/usr/bin/runuser"},
    ToolInfo{Tool::Kill, "kill", "/usr/bin/kill", "/bin/kill"},
    ToolInfo{Tool::SystemdAnalyze, "systemd-analyze", "/usr/bin/systemd-analyze",
             "/bin/systemd-analyze", true},
    ToolInfo{Tool::Restorecon, "restorecon", "/usr/sbin/restorecon", "/sbin/restorecon"},
    ToolInfo{Tool::Ps, "ps", "/usr/bin/ps", "/bin/ps"},
    ToolInfo{Tool::Findmnt, "findmnt", "/usr/bin/findmnt", "/bin/findmnt"},
    ToolInfo{Tool::Lsblk, "lsblk", "/usr/bin/lsblk", "/bin/lsblk"},
    ToolInfo{Tool::Journalctl, "journalctl", "/usr/bin/journalctl", "/bin/journalctl", true},
    ToolInfo{Tool::Useradd, "useradd", "/usr/sbin/useradd", "/sbin/useradd"},
    ToolInfo{Tool::Usermod, "usermod", "/usr/sbin/usermod", "/sbin/usermod"},
    ToolInfo{Tool::Userdel, "userdel", "/usr/sbin/userdel", "/sbin/userdel"},
    ToolInfo{Tool::Chpasswd, "chpasswd", "/usr/sbin/chpasswd", "/sbin/chpasswd"},
    ToolInfo{Tool::Groupadd, "groupadd", "/usr/sbin/groupadd", "/sbin/groupadd"},
    ToolInfo{Tool::Groupdel, "groupdel", "/usr/sbin/groupdel", "/sbin/groupdel"},
    ToolInfo{Tool::Gpasswd, "gpasswd", "/usr/bin/gpasswd", "/bin/gpasswd"},
    ToolInfo{Tool::Lastlog, "lastlog", "/usr/bin/lastlog", "/bin/lastlog"},
    // The package tools are used only from these paths: the package areas treat any other
    // installation as a system they do not support.
    ToolInfo{Tool::Rpm, "rpm", "/usr/bin/rpm", "", true},
    ToolInfo{Tool::Dnf, "dnf", "/usr/bin/dnf", "", true},
    ToolInfo{Tool::Ip, "ip", "/usr/sbin/ip", "/sbin/ip"},
    ToolInfo{Tool::Ss, "ss", "/usr/sbin/ss", "/bin/ss"},
    ToolInfo{Tool::Resolvectl, "resolvectl", "/usr/bin/resolvectl", "/bin/resolvectl"},
    ToolInfo{Tool::Nmcli, "nmcli", "/usr/bin/nmcli", "/bin/nmcli"},
    ToolInfo{Tool::FirewallCmd, "firewall-cmd", "/usr/bin/firewall-cmd", "/bin/firewall-cmd"},
    ToolInfo{Tool::Timeout, "timeout", "/usr/bin/timeout", ""},
    // The container engines are found in a list of directories by the container inventory,
    // which runs them through `Invocation::program`; these paths are only their usual places.
    ToolInfo{Tool::Docker, "docker", "/usr/bin/docker", "/bin/docker"},
    ToolInfo{Tool::Podman, "podman", "/usr/bin/podman", "/bin/podman"},
    ToolInfo{Tool::Loginctl, "loginctl", "/usr/bin/loginctl", "/bin/loginctl", true},
};

constexpr const ToolInfo& tool_info(Tool tool) noexcept {
    for (const auto& info : kTools) {
        if (info.tool == tool) return info;
    }
    return kTools[0];  // unreachable: every enumerator has an entry (checked below)
}

constexpr bool every_tool_listed_once() noexcept {
    for (std::size_t i = 0; i < kTools.size(); ++i) {
        if (static_cast<std::size_t>(kTools[i].tool) != i) return false;
    }
    return true;
}
static_assert(every_tool_listed_once(), "kTools must list every Tool once, in declaration order");

constexpr std::string_view tool_name(Tool tool) noexcept {
    return tool_info(tool).name;
}

}  // namespace quorvane::command
