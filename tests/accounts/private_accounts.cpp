/*
 * Sets up and takes down the mounts that let account tools run on copies. The constructor enters
 * the private /etc first, then copies each login log that exists and binds the copy over it; the
 * copy has to come first, because the bind hides the real file.
 */
#include "private_accounts.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/private_etc.hpp"

namespace quorvane::test_support {
namespace {

namespace fs = std::filesystem;

void bind(const fs::path& source, const fs::path& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw std::runtime_error("bind " + target.string() + ": " + std::strerror(errno));
    }
}

}  // namespace

std::optional<std::string> PrivateAccounts::unavailable() {
    if (::geteuid() != 0) return "needs root";
    return std::nullopt;
}

PrivateAccounts::PrivateAccounts() {
    if (auto why = enter_private_etc(dir_.path())) throw std::runtime_error(*why);
    for (const char* log : {"/var/log/lastlog", "/var/log/faillog"}) {
        if (!fs::exists(log)) continue;
        const auto copy = dir_ / fs::path(log).filename();
        fs::copy_file(log, copy);
        bind(copy, log);
    }
    fs::create_directory(homes());
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(homes(), fs::perms(0755));
}

// Undoes the binds in reverse order. This body runs before dir_ is destroyed, so the mounts are
// detached before the directory holding the copies goes.
PrivateAccounts::~PrivateAccounts() {
    for (const char* target : {"/var/log/faillog", "/var/log/lastlog", "/etc"}) {
        ::umount2(target, MNT_DETACH);
    }
}

}  // namespace quorvane::test_support
