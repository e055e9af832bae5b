#include "child_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace quorvane::processes {

Child::Child(std::vector<std::string> argv, ChildOptions options) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int sync[2];
    if (::pipe2(sync, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(sync[0]);
        if (options.ignore_sigterm) ::signal(SIGTERM, SIG_IGN);
        if (options.uid) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(*options.uid) != 0 ||
                ::setuid(*options.uid) != 0) {
                ::_exit(126);
            }
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(sync[1]);
    // The write end closes on exec: end of file says the program runs.
    char byte = 0;
    while (::read(sync[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(sync[0]);
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<int> Child::wait_signal() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    reaped_ = true;
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return std::nullopt;
}

std::uint64_t kernel_start_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After the name: state is field 3 of the file, the start time field 22.
    for (int n = 3; n <= 22; ++n) fields >> field;
    return std::stoull(field);
}

}  // namespace quorvane::processes
