#pragma once

// A descriptor closed once, when its owner goes.

#include <unistd.h>

#include <utility>

namespace quorvane::base {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept { static_cast<void>(close()); }
    // Closes now and says whether the close succeeded (errno tells why not): for a file just
    // written, a failed close can be a lost write. Holds nothing afterwards either way.
    bool close() noexcept {
        if (fd_ < 0) return true;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

private:
    int fd_ = -1;
};

}  // namespace quorvane::base
