#pragma once

// What the two console pairing subcommands share: the operator's answer and the check that the
// caller may share the control files with the daemon.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "daemon/process_error.hpp"

namespace quorvane::daemon {

// How long the console waits for a client to ask, and then for the daemon's result.
inline constexpr std::chrono::seconds kPromptWait{300};
inline constexpr std::chrono::seconds kResultWait{130};

// Whether an answer line means yes: "j", "y", "ja" or "yes" after trimming white space and
// lower-casing ASCII letters.
bool is_yes_answer(std::string_view line) noexcept;

// Reads one line from standard input (up to the first line feed or the end of input) on the
// blocking pool and judges it.
boost::asio::awaitable<ProcessResult<bool>> read_pairing_answer(boost::asio::thread_pool& pool);

// The control files are private to one account, so the console must run as the account that
// owns the state directory (the daemon's). An absent directory is created by the window opener.
ProcessResult<> check_state_directory_owner(const std::filesystem::path& state_directory);

}  // namespace quorvane::daemon
