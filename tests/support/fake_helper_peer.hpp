#pragma once

// A stand-in for the root helper on a local socket: every connection gets one request frame
// read and one scripted answer, so a route can be driven through each of its result rows
// without a privileged process.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::test_support {

class FakeHelperPeer {
public:
    // The answer body for a request body; nothing closes the connection without an answer.
    using Script = std::function<std::optional<std::string>(const std::string& request)>;

    explicit FakeHelperPeer(Script script);
    // Always answers `body`.
    explicit FakeHelperPeer(std::string body);
    // Reads each request and never answers, like a helper whose work is still running; the
    // connection is held until the daemon closes it.
    static std::unique_ptr<FakeHelperPeer> holding();
    ~FakeHelperPeer();
    FakeHelperPeer(const FakeHelperPeer&) = delete;
    FakeHelperPeer& operator=(const FakeHelperPeer&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    // The request bodies received so far, in order.
    std::vector<std::string> requests() const;
    // Wait at most 20 s until `count` requests arrived, or (holding) `count` held connections
    // were closed by the daemon.
    bool wait_requests(std::size_t count) const;
    bool wait_closed_by_daemon(std::size_t count) const;

private:
    void serve();

    test_support::TempDir dir_;
    std::filesystem::path path_;
    Script script_;
    int listener_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool hold_ = false;
    std::size_t closed_by_daemon_ = 0;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace quorvane::test_support
