/*
 * Gives the test process an /etc of its own and manages accounts in it. The order matters: first
 * the mount namespace, then the copy with its id range rewritten, then the bind over /etc; only
 * after that do useradd and the account lookup work on the copy. The file edits collect the lines
 * to keep in memory and then write the file anew.
 */
#include "support/private_etc.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;  // NOLINT: the process environment, as POSIX declares it

namespace quorvane::test_support {

std::optional<std::string> enter_private_etc(const std::filesystem::path& work) {
    if (::geteuid() != 0) return "needs root";
    if (::unshare(CLONE_NEWNS) != 0) return fmt::format("unshare: {}", std::strerror(errno));
    // Mounts under / are often shared with the parent namespace, and the bind below would then
    // spread to the machine's own /etc. A failure from here on leaves the process in its new
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fmt::format("making / private: {}", std::strerror(errno));
    }
    const auto copy = work / "etc";
    std::error_code ec;
    // Without an overwrite option, files already at the target make the copy fail, so `work` must
    // not hold an earlier copy. Links stay links, so a dangling one does not stop the copy.
    std::filesystem::copy(
        "/etc", copy,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
        ec);
    if (ec) return fmt::format("copying /etc: {}", ec.message());
    if (!use_own_account_ids(copy)) return "rewriting the copy's login.defs";
    if (::mount(copy.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
        return fmt::format("binding the copy: {}", std::strerror(errno));
    }
    return std::nullopt;
}

bool use_own_account_ids(const std::filesystem::path& etc_copy) {
    const auto path = etc_copy / "login.defs";
    std::string kept;
    if (std::ifstream in(path); in) {
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            // The whole first word must match, so SYS_UID_MIN and a commented-out #UID_MIN stay.
            if (key == "UID_MIN" || key == "UID_MAX" || key == "GID_MIN" || key == "GID_MAX") {
                continue;
            }
            kept += line;
            kept += '\n';
        }
    }
    // Sixteen ids per process, from 1,000,000 up: far above the machine's own accounts.
    const auto first = 1'000'000UL + (static_cast<unsigned long>(::getpid()) % 4'000'000UL) * 16UL;
    // Both ends are inclusive: process 1234 gets 1,019,744 to 1,019,759, and process 1235 starts
    // at 1,019,760.
    kept += fmt::format("UID_MIN {0}\nUID_MAX {1}\nGID_MIN {0}\nGID_MAX {1}\n", first, first + 15);
    std::ofstream out(path, std::ios::trunc);
    out << kept;
    return static_cast<bool>(out.flush());
}

bool set_account_line(const std::filesystem::path& file, std::string_view name,
                      std::string_view line) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // The colon keeps a name from matching a longer one: bob does not drop the line of bobby.
    const std::string prefix = std::string(name) + ':';
    std::string kept;
    for (std::string entry; std::getline(in, entry);) {
        if (entry.starts_with(prefix)) continue;
        kept += entry;
        kept += '\n';
    }
    // A read error must end the call here, before the truncating open below discards entries not
    // yet read.
    if (in.bad()) return false;
    in.close();
    kept += line;
    if (!line.ends_with('\n')) kept += '\n';
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << kept;
    return static_cast<bool>(out.flush());
}

int run_quietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still has to be reaped, so it is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<uid_t> add_user(const std::string& name, const std::string& shell,
                              const std::filesystem::path& home_root, bool system_account) {
    std::vector<std::string> argv{"/usr/sbin/useradd",         "--shell",      shell, "--home-dir",
                                  (home_root / name).string(), "--create-home"};
    if (system_account) argv.emplace_back("--system");
    argv.push_back("--");
    argv.push_back(name);
    if (run_quietly(argv) != 0) return std::nullopt;
    // The entry lies in storage that later lookups reuse, so the uid is copied out at once.
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) return std::nullopt;
    return entry->pw_uid;
}

}  // namespace quorvane::test_support
