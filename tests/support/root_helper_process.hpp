#pragma once

// Running the root helper's server for real in a child process, and talking to it with plain
// blocking sockets the way any local client would.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::test_support {

struct HelperOptions {
    std::uint32_t served_uid = 0;  // what `id -u quorvane-agent` prints
    std::uint32_t own_uid = 0;     // what `id -u` prints
    std::chrono::milliseconds idle_period{60'000};
    std::chrono::milliseconds read_bound{15'000};
    std::chrono::milliseconds write_bound{15'000};
    bool activate = true;  // hand over the socket at all
    // Programs the operations find in the tool directory: a name and the program it links to.
    std::vector<std::pair<std::string, std::filesystem::path>> tools{};
    // TOOL=ARG: ARG goes right after that tool's program (e.g. journalctl=--file=/tmp/t.journal).
    std::vector<std::string> leading_args{};
};

// A listening local stream socket in a fresh directory (both open to every user, so a test may
// connect under another uid), handed to a harness child as descriptor 3 with LISTEN_FDS=1 and
// LISTEN_PID set to the child's pid.
class Helper {
public:
    explicit Helper(const HelperOptions& options);
    // Hands over `descriptor` instead of the listening socket (for the descriptor checks).
    Helper(const HelperOptions& options, int descriptor);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    const std::filesystem::path& socket_path() const noexcept { return socket_path_; }
    pid_t pid() const noexcept { return pid_; }
    // Waits for the helper to end (at most `limit`) and returns its exit status; nothing when it
    // did not end in time or ended by a signal.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Whether it is still running, without waiting.
    bool running();
    // What it wrote on standard error.
    std::string error_output() const;

private:
    void start(const HelperOptions& options, int descriptor);

    test_support::TempDir dir_;
    std::filesystem::path socket_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A local stream socket bound to `path` (open to every user) and listening, or -1.
int listening_socket(const std::filesystem::path& path);

// The stub `id` that answers `id -u` with `own_uid` and `id -u NAME` with `served_uid`.
void write_stub_id(const std::filesystem::path& directory, std::uint32_t own_uid,
                   std::uint32_t served_uid);

// A blocking connection to `path`, or -1. Reads time out after 30 s so a test cannot hang.
int connect_to(const std::filesystem::path& path);
bool send_all(int fd, std::string_view bytes);
// Everything the peer sends until it closes (or resets) the connection.
std::string read_until_closed(int fd);
std::string frame(std::string_view body);
// The body of the one frame in `bytes`, or nothing when `bytes` is not exactly one frame.
std::optional<std::string> frame_body(std::string_view bytes);

inline constexpr std::string_view kFailedAnswer = R"({"result":"failure","code":"failed"})";

}  // namespace quorvane::test_support
