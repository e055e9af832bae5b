#include "tree.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace quorvane::test_support {

Tree::Tree() {
    ::chmod(root().c_str(), 0755);
}

void Tree::file(const std::string& relative, const std::string& contents, mode_t mode) const {
    write_file(root() / relative, contents);
    ::chmod((root() / relative).c_str(), mode);
}

void Tree::directory(const std::string& relative) const {
    std::filesystem::create_directories(root() / relative);
}

void Tree::link(const std::string& relative, const std::string& target) const {
    std::filesystem::create_symlink(target, root() / relative);
}

void Tree::fifo(const std::string& relative) const {
    if (::mkfifo((root() / relative).c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
}

void Tree::socket(const std::string& relative) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (root() / relative).native().copy(address.sun_path, sizeof address.sun_path - 1);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (bound != 0) throw std::runtime_error("bind");
}

bool Tree::exists(const std::string& relative) const {
    struct stat status {};
    return ::lstat((root() / relative).c_str(), &status) == 0;
}

mode_t Tree::mode(const std::string& relative) const {
    struct stat status {};
    if (::lstat((root() / relative).c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

void write_text(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string in_child(const std::function<int(int out)>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        const int status = work(pipe_fds[1]);
        ::_exit(status);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return std::to_string(code) + ":" + output;
}

}  // namespace quorvane::test_support
