#pragma once

// Accounts made by a test live in a private copy of /etc, so tests that run at the same time
// never see, share or leave each other's users.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::test_support {

// Moves this process into a mount namespace of its own, copies /etc into `work` and binds the
// copy over /etc. Needs root; returns why it failed, or nothing. Children started afterwards
// see the copy; the real /etc is never written.
std::optional<std::string> enter_private_etc(const std::filesystem::path& work);

// Rewrites `etc_copy`/login.defs so that the accounts useradd makes there get uids and gids of
// this process's own: tests running at the same time make users in copies of their own, and
// with the same ids one test's processes would count as another's (userdel refuses a user
// whose uid runs a process, a kill by uid reaches both). The range lies above every id of the
// machine's accounts and follows from the process id. False when login.defs cannot be
// rewritten.
bool use_own_account_ids(const std::filesystem::path& etc_copy);

// Makes `line` the one entry named `name` of the account database `file` (passwd, group or a copy
// of either): lines that already name it are dropped, every other byte is kept, and `line` (with
// its line feed) is added at the end. A machine where the account exists already then resolves
// the name to the test's ids, not to its own. False when the file cannot be read or written.
bool set_account_line(const std::filesystem::path& file, std::string_view name,
                      std::string_view line);

// Runs `argv` (an absolute program path first) to its end with standard output and error to
// /dev/null; its exit status, or -1 when it could not start or ended by a signal.
int run_quietly(const std::vector<std::string>& argv);

// useradd with a home directory under `home_root`; the new account's uid, or nothing.
std::optional<uid_t> add_user(const std::string& name, const std::string& shell,
                              const std::filesystem::path& home_root, bool system_account = false);

}  // namespace quorvane::test_support
