#include "support/test_support.hpp"

#include "core/base/proc_stat.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace quorvane::test_support {

std::string read_fixture(const std::string& relative) {
    return read_file(std::filesystem::path(QUORVANE_SOURCE_DIR) / "tests" / "fixtures" / relative);
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::system_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave directories without write or search permission behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

bool fill_to_the_last_byte(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(std::size_t{1} << 20, 'f');
    bool full = true;
    // Ever smaller writes, down to a single byte: each size until the file system refuses it.
    for (std::size_t size = block.size(); size > 0 && full; size /= 2) {
        for (;;) {
            const ssize_t put = ::write(fd, block.data(), size);
            if (put > 0 || (put < 0 && errno == EINTR)) continue;
            full = put < 0 && errno == ENOSPC;
            break;
        }
    }
    ::fsync(fd);
    ::close(fd);
    return full;
}

std::string enter_private_mounts() {
    if (::geteuid() != 0) return "needs root: it mounts a file system of its own";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("a private mount tree: ") + std::strerror(errno);
    }
    return {};
}

std::string mount_private_tmpfs(const std::filesystem::path& at, std::uintmax_t bytes) {
    if (auto why = enter_private_mounts(); !why.empty()) return why;
    const std::string options = "mode=0700,size=" + std::to_string(bytes);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return std::string("tmpfs: ") + std::strerror(errno);
    }
    return {};
}

UnmountAtEnd::~UnmountAtEnd() {
    ::umount2(at.c_str(), MNT_DETACH);
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << contents;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string read_proc_file(pid_t pid, const std::string& name) {
    return base::read_proc_file(std::to_string(pid), name).value_or("");
}

long soft_descriptor_limit(const std::string& limits) {
    std::istringstream lines(limits);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string_view("Max open files").size()));
        long soft = -1;
        fields >> soft;
        return fields ? soft : -1;
    }
    return -1;
}

RaisedDescriptorLimit::RaisedDescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    old_soft_ = limit.rlim_cur;
    old_hard_ = limit.rlim_max;
    if (limit.rlim_max < 65536 && ::geteuid() == 0) limit.rlim_max = 65536;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
    soft_ = static_cast<long>(limit.rlim_cur);
}

RaisedDescriptorLimit::~RaisedDescriptorLimit() {
    const rlimit limit{old_soft_, old_hard_};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

int try_loopback_connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int error =
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace quorvane::test_support
