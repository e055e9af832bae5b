#include "session_support.hpp"

#include "core/base/base64.hpp"
#include "core/base/proc_stat.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "support/eventually.hpp"

namespace quorvane::terminal::test {

using namespace std::chrono_literals;

TableSetup test_setup(std::shared_ptr<StepClock> clock, std::chrono::milliseconds input_bound) {
    TableSetup setup;
    setup.clock = std::move(clock);
    setup.input_bound = input_bound;
    return setup;
}

void type(TerminalSessionTable& table, const base::Uuid& id, const std::string& text,
          const base::Uuid& owner, const std::optional<std::string>& execution_user) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto written = write_input(table, owner, id, bytes, execution_user);
    ASSERT_TRUE(written) << written.error().message();
}

std::string read_until(TerminalSessionTable& table, const base::Uuid& id, const std::string& needle,
                       std::uint64_t& cursor, const base::Uuid& owner,
                       const std::optional<std::string>& execution_user) {
    std::string seen;
    // Done at the needle, at the end of the output, or at a failed read.
    const bool done = test_support::eventually(
        [&] {
            auto output = read_output(table, owner, id, cursor, execution_user);
            if (!output) {
                ADD_FAILURE() << output.error().message();
                return true;
            }
            auto bytes = base::decode_base64(output->data);
            if (bytes) seen.append(bytes->begin(), bytes->end());
            cursor = output->next_cursor;
            return seen.find(needle) != std::string::npos ||
                   (output->exited && output->data.empty());
        },
        20s);
    if (!done) ADD_FAILURE() << "no \"" << needle << "\" in: " << seen;
    return seen;
}

namespace {

std::vector<pid_t> members_now(pid_t session) {
    std::vector<pid_t> members;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        std::string_view name(entry->d_name);
        pid_t pid = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc{} || end != name.data() + name.size()) continue;
        const auto stat = base::read_proc_stat(name);
        // A zombie is gone in all but name: it only waits for its parent.
        if (stat && stat->session == session && stat->state != 'Z') members.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return members;
}

}  // namespace

std::vector<pid_t> session_members(pid_t session, bool wait_empty) {
    std::vector<pid_t> members;
    (void)test_support::eventually(
        [&] {
            members = members_now(session);
            return !wait_empty || members.empty();
        },
        20s);
    return members;
}

std::string command_line(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (auto& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace quorvane::terminal::test
