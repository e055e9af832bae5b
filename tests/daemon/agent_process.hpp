#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::daemon_test {

// How a child ended: its exit status, or 128 plus the signal that ended it.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// Environment changes for the child: a name with a value sets it, a name without one removes it.
// NO_COLOR is set to "1" unless the test says otherwise.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The built agent binary running as a child, its output read through pipes.
class AgentProcess {
public:
    explicit AgentProcess(const std::vector<std::string>& args, const EnvChanges& env = {},
                          std::string binary = QUORVANE_AGENT_BINARY);
    ~AgentProcess();
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    // Reads standard error until it contains `text` or the child closes it; returns all of
    // standard error read so far.
    std::string read_stderr_until(std::string_view text);
    void send_signal(int signal_number);
    pid_t pid() const noexcept { return pid_; }
    // Whether the child has not ended yet; does not wait.
    bool running();
    // Reads both streams to their end and reaps the child.
    Finished wait();

private:
    void read_some(int timeout_ms);

    pid_t pid_ = -1;
    int status_ = -1;  // how it ended, once reaped
    int out_ = -1;
    int err_ = -1;
    std::string out_text_;
    std::string err_text_;
};

// Runs the binary to its end.
Finished run_agent_binary(const std::vector<std::string>& args, const EnvChanges& env = {});

// Runs a console subcommand (`pair`, `pair-on-install`) with `--config config`, its standard
// streams on pipes: `answer` is written to its standard input once it asks "[j/N] " (standard
// input is closed unanswered otherwise), while `other_side` runs in a thread.
// `before_answer`, when given, runs on the calling thread just before the answer is written.
// `env` changes its environment; `ended`, when given, is set once its output has ended, before
// `other_side` is joined.
Finished run_console(const std::string& config, const std::string& subcommand,
                     const std::string& answer, const std::function<void()>& other_side,
                     const std::function<void()>& before_answer = {}, const EnvChanges& env = {},
                     std::atomic<bool>* ended = nullptr);

// Writes `dir`/agent.toml naming the state directory `dir`/state, followed by the `extra` lines;
// returns its path.
std::string write_agent_config(const std::filesystem::path& dir, const std::string& extra = {});

// Waits (polling, at most 60 seconds) until a file exists.
bool wait_for_file(const std::filesystem::path& path);

// A loopback socket bound to a port the system chose; it holds the port while it lives.
class PortHolder {
public:
    PortHolder();
    ~PortHolder() { release(); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    // Closes the socket, so that the agent can take the port next.
    void release();
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace quorvane::daemon_test
