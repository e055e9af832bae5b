#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvane::test_support {

// The bytes of tests/fixtures/<relative>, exactly as stored.
std::string read_fixture(const std::string& relative);

// A fresh directory below the system's temporary directory, removed with everything in it when
// the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a whole file, creating or truncating it.
void write_file(const std::filesystem::path& path, const std::string& contents);
std::string read_file(const std::filesystem::path& path);

// Writes into `path` (created) until its file system refuses a single byte more, then syncs
// it; false when a write failed otherwise.
bool fill_to_the_last_byte(const std::filesystem::path& path);

// A tmpfs of `bytes` mounted at `at` (which must exist) in a mount namespace of the calling
// thread's own, its tree made private first, so that the mount is seen by this thread and the
// processes it starts alone and goes with them. Empty on success, else why it cannot be (not
// root, say): a reason for GTEST_SKIP.
std::string mount_private_tmpfs(const std::filesystem::path& at, std::uintmax_t bytes);
// The mount namespace and private tree of mount_private_tmpfs alone, for a test that mounts
// something else.
std::string enter_private_mounts();
// Unmounts what is mounted at `at` when it goes (before the TempDir holding it).
struct UnmountAtEnd {
    std::filesystem::path at;
    ~UnmountAtEnd();
};

// The text of /proc/<pid>/<name>, or "" once the process is gone (it may end between the open
// and the read, which then fails with ESRCH).
std::string read_proc_file(pid_t pid, const std::string& name);

// The soft "Max open files" limit in the text of a /proc/<pid>/limits file; -1 when it has none.
long soft_descriptor_limit(const std::string& limits);

// Raises this process's soft descriptor limit above the 1,024 children start with (to the hard
// limit, which a root process first raises to 65,536 when it is lower), for the object's
// lifetime: as the daemon's and the helper's own start does.
class RaisedDescriptorLimit {
public:
    RaisedDescriptorLimit();
    ~RaisedDescriptorLimit();
    RaisedDescriptorLimit(const RaisedDescriptorLimit&) = delete;
    RaisedDescriptorLimit& operator=(const RaisedDescriptorLimit&) = delete;
    // The soft limit now in force.
    long soft() const noexcept { return soft_; }

private:
    unsigned long old_soft_ = 0;
    unsigned long old_hard_ = 0;
    long soft_ = 0;
};

// Runs a coroutine to its end on `io`, which nothing else runs, and readies `io` for the next
// one. An exception the coroutine throws comes out here.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    io.restart();
    return future.get();
}

// Runs a coroutine to its end on a fresh io_context.
template <class T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    return run(io, std::move(task));
}

// One TCP connection attempt to 127.0.0.1:port, closed at once: 0 when it was taken, else errno.
int try_loopback_connect(std::uint16_t port);

}  // namespace quorvane::test_support
