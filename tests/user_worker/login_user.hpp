#pragma once

// One login user for the tests of this process, made in its private /etc, with a home below a
// directory every account may enter.

#include "core/payloads/users_records.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/private_etc.hpp"
#include "support/test_support.hpp"

namespace quorvane::test_support {

class LoginUser {
public:
    // The user of this process, made on first use; nothing when it cannot be (why in `error`).
    static const LoginUser* get(std::string& error) {
        static LoginUser user;
        error = user.error_;
        return user.error_.empty() ? &user : nullptr;
    }

    const std::string& name() const noexcept { return name_; }
    uid_t uid() const noexcept { return uid_; }
    gid_t gid() const noexcept { return gid_; }
    std::filesystem::path home() const { return dir_.path() / name_; }
    // Below /tmp, entered by every account (the test's own directory is private).
    const std::filesystem::path& work() const noexcept { return dir_.path(); }
    payloads::UserResolvedPayload resolved() const {
        return {name_, uid_, gid_, home().string(), "/bin/sh"};
    }

private:
    LoginUser() {
        if (::geteuid() != 0) {
            error_ = "needs root";
            return;
        }
        ::chmod(dir_.path().c_str(), 0755);
        if (auto why = enter_private_etc(etc_.path())) {
            error_ = *why;
            return;
        }
        auto uid = add_user(name_, "/bin/sh", dir_.path());
        if (!uid) {
            error_ = "useradd failed";
            return;
        }
        uid_ = *uid;
        struct stat st {};
        ::stat(home().c_str(), &st);
        gid_ = st.st_gid;
    }

    TempDir etc_;
    TempDir dir_;
    std::string name_ = "qvw_ann";
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string error_;
};

}  // namespace quorvane::test_support
