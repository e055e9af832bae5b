#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::test_support {

// Puts the calling process into a mount namespace of its own in which a copy of /etc, and of
// /var/log/lastlog and /var/log/faillog where they exist, are bound over the real ones: the
// account tools then change only the copies, so parallel tests and a crashed run never touch
// the machine's accounts. Needs root.
class PrivateAccounts {
public:
    // Why it cannot be made here (not root, no mount namespace), for GTEST_SKIP.
    static std::optional<std::string> unavailable();

    PrivateAccounts();
    ~PrivateAccounts();
    PrivateAccounts(const PrivateAccounts&) = delete;
    PrivateAccounts& operator=(const PrivateAccounts&) = delete;

    // A directory for home directories, open to the users the tests make.
    std::filesystem::path homes() const { return dir_ / "homes"; }

private:
    TempDir dir_;
};

}  // namespace quorvane::test_support
