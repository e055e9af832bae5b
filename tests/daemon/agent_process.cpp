/*
 * Runs the agent binary as a child process for tests, gives it a chosen environment and collects
 * its output over pipes. The AgentProcess constructor spawns the child, read_some drains both
 * streams into the text buffers for the methods that wait on output, and a reaped child's status
 * is kept so that running and wait can be called in either order. run_console is a separate path
 * that forks by hand, because it also answers a prompt on standard input while a thread plays the
 * other side. The remaining helpers write a config file, wait for a file and find a free port.
 */
#include "agent_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "support/eventually.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace quorvane::daemon_test {
namespace {

// A bound on each wait for output, so that a broken agent fails the test instead of hanging it.
constexpr int kSafetyTimeoutMs = 60'000;

// Builds the child's whole environment: this process's own variables, then NO_COLOR, then the
// test's changes, so that a later step overrides an earlier one.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Only the first '=' separates name from value: "A=b=c" gives the name A and the value
        // "b=c".
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["NO_COLOR"] = "1";
    for (const auto& [name, value] : changes) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// The result borrows from `strings`, which must outlive it and stay unchanged; the closing null is
// what exec and spawn need to find the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

AgentProcess::AgentProcess(const std::vector<std::string>& args, const EnvChanges& env,
                           std::string binary) {
    std::vector<std::string> argv = {std::move(binary)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = environment_with(env);
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of the child, where only the copies made as 1 and
    // 2 stay open. The streams therefore end when the child does.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    auto argv_pointers = pointers(argv);
    auto envp_pointers = pointers(envp);
    const int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr,
                                      argv_pointers.data(), envp_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The write ends had to be closed in this process first, or a read here would never see the
    // end of the stream.
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    if (spawned != 0) {
        // The pid is not meaningful after a failed spawn; -1 keeps the other methods from
        // signalling or reaping it.
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << argv[0];
    }
}

AgentProcess::~AgentProcess() {
    // The pid is positive only while the child is unreaped, so the kill cannot hit a process that
    // has since taken the same number.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

// Waits once for output on either stream and takes up to 4096 bytes from each that is ready.
// Draining both keeps the child from blocking on a full pipe that nobody reads.
void AgentProcess::read_some(int timeout_ms) {
    // poll skips a negative descriptor, so a stream that has already ended needs no special case.
    std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready == 0) {
        ADD_FAILURE() << "no output from the agent within the safety bound";
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
        // Marking both streams closed ends the callers' loops, which would otherwise wait out the
        // bound again.
        out_ = err_ = -1;
        return;
    }
    if (ready < 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // A hangup is reported without being asked for; the read then returns 0 and the stream is
        // closed below.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        int& fd = (i == 0) ? out_ : err_;
        if (got > 0) {
            (i == 0 ? out_text_ : err_text_).append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }
}

std::string AgentProcess::read_stderr_until(std::string_view text) {
    while (err_text_.find(text) == std::string::npos && err_ >= 0) read_some(kSafetyTimeoutMs);
    return err_text_;
}

void AgentProcess::send_signal(int signal_number) {
    if (pid_ > 0) ::kill(pid_, signal_number);
}

namespace {

// For example, an exit with 3 gives 3, and an end by SIGKILL (9) gives 137.
int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace

bool AgentProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child still runs; the child's pid means it has
    // just been reaped, and its status is saved for a later wait().
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    status_ = status_of(status);
    return false;
}

Finished AgentProcess::wait() {
    while (out_ >= 0 || err_ >= 0) read_some(kSafetyTimeoutMs);
    // Reaping comes after both streams have ended: a child with more output than a pipe holds
    // could not exit while this process waited for it.
    Finished finished;
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = status_of(status);
    }
    // If running() has already reaped the child, this is the status it saved.
    finished.status = status_;
    finished.out = out_text_;
    finished.err = err_text_;
    return finished;
}

Finished run_agent_binary(const std::vector<std::string>& args, const EnvChanges& env) {
    AgentProcess process(args, env);
    return process.wait();
}

Finished run_console(const std::string& config, const std::string& subcommand,
                     const std::string& answer, const std::function<void()>& other_side,
                     const std::function<void()>& before_answer, const EnvChanges& env,
                     std::atomic<bool>* ended) {
    // Prepared before the fork, so that the child has only descriptors to move and the program to
    // execute.
    std::vector<std::string> envp = environment_with(env);
    auto envp_pointers = pointers(envp);
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const char* argv[] = {QUORVANE_AGENT_BINARY, "--config", config.c_str(), subcommand.c_str(),
                              nullptr};
        ::execve(argv[0], const_cast<char* const*>(argv), envp_pointers.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Started after the fork, so the child is not copied from a process with this thread in it.
    std::thread other(other_side);
    Finished d;
    bool answered = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds, 2, kSafetyTimeoutMs) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // A negative descriptor drops out of later polls while the other stream is read
                // on.
                fds[i].fd = -1;
                --open_streams;
                continue;
            }
            (i == 0 ? d.out : d.err).append(buffer, static_cast<std::size_t>(n));
        }
        // The prompt has no newline and must be the last thing printed so far. Only its first
        // appearance is answered, since standard input is closed right after.
        if (!answered && d.out.ends_with("[j/N] ")) {
            answered = true;
            if (before_answer) before_answer();
            EXPECT_EQ(::write(in[1], answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
            ::close(in[1]);
        }
    }
    if (!answered) ::close(in[1]);
    // A console still talking after the safety bound of silence waits for a daemon that failed:
    // end it, so the test fails then instead of after the pairing window's five minutes.
    if (open_streams > 0) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Set before the join, so that an `other_side` waiting on the flag can return; joining first
    // would leave both waiting on each other.
    if (ended != nullptr) {
        *ended = true;
        ended->notify_all();
    }
    other.join();
    d.status = status_of(status);
    return d;
}

std::string write_agent_config(const std::filesystem::path& dir, const std::string& extra) {
    // The `extra` lines come last because they may open a TOML table, and a key written after a
    // table header would belong to that table.
    const auto path = dir / "agent.toml";
    test_support::write_file(path,
                             "state_directory = \"" + (dir / "state").string() + "\"\n" + extra);
    return path.string();
}

// A sanitizer build on a loaded machine can take seconds to start a process.
bool wait_for_file(const std::filesystem::path& path) {
    return test_support::eventually([&] { return std::filesystem::exists(path); },
                                    std::chrono::seconds(60));
}

// Port 0 in the zeroed address asks the system for any free port; getsockname then tells which one
// it gave.
PortHolder::PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
}

// May be called more than once: the destructor calls it again and finds -1.
void PortHolder::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace quorvane::daemon_test
