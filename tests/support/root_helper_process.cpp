#include "support/root_helper_process.hpp"

#include "core/root_helper/wire_frame.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support/eventually.hpp"

extern char** environ;

namespace quorvane::test_support {
namespace {

// Decimal digits of a non-negative number, written without the allocator: the child between
// fork and exec may only use async-signal-safe calls.
void append_number(char* out, long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
}

}  // namespace

int listening_socket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0) {
        ::close(fd);
        return -1;
    }
    ::chmod(path.c_str(), 0777);
    return fd;
}

void write_stub_id(const std::filesystem::path& directory, std::uint32_t own_uid,
                   std::uint32_t served_uid) {
    const auto path = directory / "id";
    test_support::write_file(path, "#!/bin/sh\nif [ \"$#\" -eq 1 ]; then echo " +
                                       std::to_string(own_uid) + "; else echo " +
                                       std::to_string(served_uid) + "; fi\n");
    ::chmod(path.c_str(), 0755);
}

Helper::Helper(const HelperOptions& options) : socket_path_(dir_ / "helper.sock") {
    ::chmod(dir_.path().c_str(), 0755);
    const int fd = listening_socket(socket_path_);
    start(options, fd);
    ::close(fd);
}

Helper::Helper(const HelperOptions& options, int descriptor) : socket_path_(dir_ / "helper.sock") {
    start(options, descriptor);
}

void Helper::start(const HelperOptions& options, int descriptor) {
    write_stub_id(dir_.path(), options.own_uid, options.served_uid);
    for (const auto& [name, program] : options.tools) {
        std::filesystem::create_symlink(program, dir_ / name);
    }
    const std::string tools = dir_.path().string();
    const std::string error_file = (dir_ / "stderr").string();
    std::vector<std::string> args = {
        QUORVANE_ROOT_HELPER_HARNESS, tools, std::to_string(options.idle_period.count()),
        std::to_string(options.read_bound.count()), std::to_string(options.write_bound.count())};
    args.insert(args.end(), options.leading_args.begin(), options.leading_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The environment is prepared before fork; only LISTEN_PID's digits are filled in after.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("LISTEN_")) continue;
        env.emplace_back(entry);
    }
    if (options.activate) {
        env.emplace_back("LISTEN_FDS=1");
        env.emplace_back("LISTEN_PID=" + std::string(24, '\0'));
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* pid_entry = options.activate ? envp[envp.size() - 2] : nullptr;

    pid_ = ::fork();
    if (pid_ == 0) {
        const int err = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) ::dup2(err, 2);
        if (descriptor >= 0) {
            if (descriptor == 3) {
                ::fcntl(3, F_SETFD, 0);
            } else {
                ::dup2(descriptor, 3);
            }
        }
        if (pid_entry != nullptr) append_number(pid_entry + std::strlen("LISTEN_PID="), ::getpid());
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

Helper::~Helper() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<int> Helper::wait_exit(std::chrono::milliseconds limit) {
    const bool ended = test_support::eventually(
        [this] {
            int status = 0;
            if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            return status_.has_value();
        },
        limit);
    if (!ended || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
}

bool Helper::running() {
    if (status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

std::string Helper::error_output() const {
    return test_support::read_file(dir_ / "stderr");
}

int connect_to(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string read_until_closed(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string frame(std::string_view body) {
    const auto head = root_helper::frame_length_bytes(static_cast<std::uint32_t>(body.size()));
    return std::string(head.begin(), head.end()) + std::string(body);
}

std::optional<std::string> frame_body(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    std::array<std::uint8_t, 4> head{};
    std::memcpy(head.data(), bytes.data(), 4);
    if (root_helper::frame_length_of(head) != bytes.size() - 4) return std::nullopt;
    return std::string(bytes.substr(4));
}

}  // namespace quorvane::test_support
