#pragma once

#include "core/accounts/login_defs.hpp"
#include "core/command/runner.hpp"
#include "core/payloads/users_records.hpp"
#include "core/user_worker_error/user_worker_error.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quorvane::accounts {

// The bounds and files of a resolution; tests point them elsewhere.
struct ResolutionSetup {
    std::filesystem::path login_defs = kLoginDefsPath;
    // A name service that hangs must not pin the helper's connection: past this the lookup's
    // process group is killed and the resolution fails with `Io`.
    std::chrono::milliseconds lookup_timeout{10'000};
    // One passwd line is far below this; more output is not an account and fails with `Io`.
    std::size_t lookup_output_cap = 64 * 1024;
};

// A client's user name as the account the agent may work for: the user-name rule, then
// `getent passwd NAME` through the system's name service, then the record's checks, then the
// login-user test against login.defs' UID_MIN and the shell. Nothing is cached; nothing changes
// on the system. Fails with `InvalidUsername` (no program started), `NotFound`,
// `InvalidAccount`, `NotLoginUser` or `Io`.
user_worker::Result<payloads::UserResolvedPayload> resolve_execution_user(
    command::Runner& runner, std::string_view username, const ResolutionSetup& setup = {});

}  // namespace quorvane::accounts
