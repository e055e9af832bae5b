#pragma once

#include "core/command/runner.hpp"

#include <chrono>
#include <filesystem>

namespace quorvane::accounts {

// How long each tool may run before its process group is killed. The tools wait on locks and,
// for a moved or removed home directory, on the file system; without a bound one stuck tool
// would hold a helper connection for ever.
struct AccountBounds {
    std::chrono::milliseconds lastlog{30'000};  // on expiry the last logins stay empty
    std::chrono::milliseconds tool{120'000};
    // `usermod -m` (moves the home directory) and `userdel -r` (removes it).
    std::chrono::milliseconds home_tool{1'800'000};
};

// Where the account operations read and what runs their tools. The helper uses /etc and the
// process runner; parser tests point `etc` at a directory of small files.
struct AccountSystem {
    command::Runner& runner;
    std::filesystem::path etc{"/etc"};
    AccountBounds bounds{};
    // util-linux's last-login database, read where the lastlog tool is missing.
    std::filesystem::path lastlog2_database{"/var/lib/lastlog/lastlog2.db"};
};

}  // namespace quorvane::accounts
