#pragma once

// What the two console pairing subcommands share: the operator's answer and the check that the
// caller may share the control files with the daemon; and what `pair` shows of the client and of
// the agent.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <string>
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

// A client name as the console shows it: each character of the categories Cf, Zl, Zp, Co and Cn
// (unassigned in this ICU's Unicode, noncharacters included), each with the
// Default_Ignorable_Code_Point property, each White_Space character but U+0020, the blank symbols
// U+2800, U+16FE4 and U+1D159, and the backslash, as "\u{...}" with its code point in upper-case
// hexadecimal, so that no bidirectional control, invisible or blank character changes what the
// operator reads, and a name cannot spell an escape of its own. Bytes that are not UTF-8 are
// shown as U+FFFD.
std::string console_client_name(std::string_view name);

// The fingerprint of the agent's certificate in the state directory, as its clients pin it and
// the advertisement carries it, or "nicht lesbar" when the file is missing or cannot be read or
// decoded. The file is only read, never created.
std::string console_certificate_fingerprint(const std::filesystem::path& state_directory);

}  // namespace quorvane::daemon
