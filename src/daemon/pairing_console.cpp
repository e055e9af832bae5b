#include "daemon/pairing_console.hpp"

#include "core/base/error.hpp"
#include "core/base/unicode.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvane::daemon {

bool is_yes_answer(std::string_view line) noexcept {
    std::string answer(base::trim_unicode_whitespace(line));
    for (char& c : answer) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return answer == "j" || answer == "y" || answer == "ja" || answer == "yes";
}

boost::asio::awaitable<ProcessResult<bool>> read_pairing_answer(boost::asio::thread_pool& pool) {
    co_return co_await boost::asio::co_spawn(
        pool,
        []() -> boost::asio::awaitable<ProcessResult<bool>> {
            // Byte by byte, so that nothing after the line is taken from the input.
            std::string line;
            for (;;) {
                char c = 0;
                const ssize_t n = ::read(STDIN_FILENO, &c, 1);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    co_return ProcessError(Cause::os_errno(errno).message());
                }
                if (n == 0) break;
                line.push_back(c);
                if (c == '\n') break;
            }
            if (!base::is_valid_utf8(line)) {
                co_return ProcessError("stream did not contain valid UTF-8");
            }
            co_return is_yes_answer(line);
        },
        boost::asio::use_awaitable);
}

ProcessResult<> check_state_directory_owner(const std::filesystem::path& state_directory) {
    struct stat st {};
    if (::stat(state_directory.c_str(), &st) != 0) return {};
    if (st.st_uid != ::geteuid()) {
        return ProcessError(fmt::format(
            "state directory {} belongs to another account; run this command as the account of "
            "the agent service (for example: sudo -u quorvane-agent quorvane-linux-agent pair)",
            display_path(state_directory)));
    }
    return {};
}

}  // namespace quorvane::daemon
