/*
 * Listens on a Unix socket and plays the helper's side of the exchange for tests. One thread takes
 * connections one after another, reads a single request from each, a four-byte length and then the
 * body, records it, and either sends the script's answer or holds the connection open until the
 * other end closes it. The recorded requests, the hold flag and the count of closes are shared
 * with the test's thread under mutex_, and changed_ wakes the waiting calls.
 */
#include "support/fake_helper_peer.hpp"

#include "core/root_helper/wire_frame.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace quorvane::test_support {
namespace {

// One recv may bring just part of the bytes, so it loops until all are there. End of stream, an
// error and the receive time limit all give false; a size of zero is true without reading.
bool read_exactly(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would end
// the test process.
bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The length goes first, highest byte first: a body of 300 bytes is 0x0000012C and starts with 00
// 00 01 2C.
std::string framed(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + body;
}

}  // namespace

FakeHelperPeer::FakeHelperPeer(Script script)
    : path_(dir_ / "helper.sock"), script_(std::move(script)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    const bool listening =
        listener_ >= 0 &&
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener_, 16) == 0;
    EXPECT_TRUE(listening);
    // Started last, once the socket listens, because serve() uses it at once.
    thread_ = std::thread([this] { serve(); });
}

FakeHelperPeer::FakeHelperPeer(std::string body)
    : FakeHelperPeer([body = std::move(body)](const std::string&) { return body; }) {}

FakeHelperPeer::~FakeHelperPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown above makes a blocked accept4 fail, which ends serve(). The descriptor is
    // closed after the join, so the thread never uses a number that has been given to something
    // else.
    thread_.join();
    ::close(listener_);
}

std::unique_ptr<FakeHelperPeer> FakeHelperPeer::holding() {
    auto peer = std::make_unique<FakeHelperPeer>(
        [](const std::string&) { return std::optional<std::string>(); });
    // The thread is already running and reads hold_ under this mutex, so the flag is set under it
    // too.
    std::lock_guard lock(peer->mutex_);
    peer->hold_ = true;
    return peer;
}

// The condition is checked before waiting, so requests that came earlier count. After 20 seconds
// the answer is false.
bool FakeHelperPeer::wait_requests(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return requests_.size() >= count; });
}

bool FakeHelperPeer::wait_closed_by_daemon(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return closed_by_daemon_ >= count; });
}

std::vector<std::string> FakeHelperPeer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHelperPeer::serve() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Bounds each recv to 30 seconds, so a silent client cannot keep the thread, and the
        // destructor's join, waiting forever.
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::array<std::uint8_t, 4> head{};
        if (read_exactly(fd, reinterpret_cast<char*>(head.data()), head.size())) {
            std::string body(root_helper::frame_length_of(head), '\0');
            if (read_exactly(fd, body.data(), body.size())) {
                bool hold = false;
                {
                    // The request is recorded before it is answered, so a test holding the answer
                    // already finds it in requests(). The lock ends before the script or the hold,
                    // which may take long.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(body);
                    hold = hold_;
                    changed_.notify_all();
                }
                if (hold) {
                    char byte = 0;
                    // Zero means the other end closed in order. A further byte, an error or the
                    // time limit ends the hold uncounted.
                    if (::recv(fd, &byte, 1, 0) == 0) {
                        std::lock_guard lock(mutex_);
                        ++closed_by_daemon_;
                        changed_.notify_all();
                    }
                } else if (auto answer = script_(body)) {
                    static_cast<void>(send_all(fd, framed(*answer)));
                }
            }
        }
        ::close(fd);
    }
}

}  // namespace quorvane::test_support
