#pragma once

#include "core/base/error.hpp"
#include "core/command/command_error.hpp"
#include "core/command/tool.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::command {

// How the program file is found.
enum class Lookup {
    FixedPath,   // the tool's fixed absolute path, else its fallback; never the search path
    SearchPath,  // the tool's name through the daemon's PATH
};

// Which environment the program sees.
enum class Environment {
    Controlled,  // the daemon's, with LANG=C, LC_ALL=C and, for systemd tools,
                 // SYSTEMD_COLORS=0 and SYSTEMD_PAGER= set
    Inherit,     // the daemon's, unchanged
};

inline constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
inline constexpr std::size_t kDefaultOutputCap = std::size_t{8} << 20;
// The part of standard error that becomes the detail of a failure.
inline constexpr std::size_t kMaxStderrChars = 512;

struct Invocation {
    Tool tool{};
    std::vector<std::string> args{};  // argv[1..]; no shell ever sees them
    // An absolute path that the caller found and checked itself (the container engines, looked
    // for in a list of directories), run in place of the tool's fixed path and of a test's tool
    // directory. Empty: the tool's own path.
    std::string program{};
    // nullopt: no time limit. On expiry the whole process group is killed.
    std::optional<std::chrono::milliseconds> timeout = kDefaultTimeout;
    // Bytes kept of each of standard output and standard error; the rest is read and dropped.
    std::size_t output_cap = kDefaultOutputCap;
    Lookup lookup = Lookup::FixedPath;
    Environment environment = Environment::Controlled;
    // Exit statuses that count as success; any other exit is a `Failed` error.
    std::vector<int> success_statuses{0};
    // Bytes written to the program's standard input, which is then closed; without them the
    // program reads the null device.
    std::optional<std::string> input{};
    // When standard output passes `output_cap`, stop: the process group is killed and reaped and
    // the run is an `OutputLimit` error. Otherwise the rest is read and dropped (`truncated`).
    bool stop_at_cap = false;
    // An open descriptor that both standard output and standard error of the child write into
    // (one open file, so the two interleave in the order written); nothing is captured. -1: both
    // are captured through pipes. The caller keeps and closes it.
    int output_file = -1;
    // With a timeout: the process group first gets SIGTERM, and SIGKILL only when it has not
    // ended this long after, so a tool that holds locks can release them. nullopt: SIGKILL at
    // once.
    std::optional<std::chrono::milliseconds> term_grace = std::nullopt;
    // Variables set on top of the chosen environment, each "NAME=value"; a variable of the same
    // name is replaced. A "NAME" without "=" removes that variable.
    std::vector<std::string> set_environment{};
    // Standard error goes to the null device: nothing of it is read or kept.
    bool discard_stderr = false;
    // The child leads a session of its own (and so its own process group), so that what it
    // leaves running can still be found by its session id after it has ended.
    bool new_session = false;
    // Called with the child's pid right after it started, before the wait; for a caller that
    // keeps track of what the child leaves behind.
    std::function<void(int)> on_start{};
};

// The policy of the programs the daemon runs for its own facts and samples: found through the
// search path, the environment unchanged, no time limit.
inline Invocation daemon_invocation(Tool tool, std::vector<std::string> args) {
    return Invocation{.tool = tool,
                      .args = std::move(args),
                      .timeout = std::nullopt,
                      .lookup = Lookup::SearchPath,
                      .environment = Environment::Inherit};
}

struct Output {
    int exit_status = 0;
    std::string out{};
    std::string err{};
    bool truncated = false;  // a stream went past the output cap
};

template <class T>
using Result = boost::system::result<T, CommandError>;

class Runner {
public:
    virtual ~Runner() = default;
    virtual Result<Output> run(const Invocation& invocation) = 0;
    // Whether the tool's program at its fixed path (else its fallback) is a regular file,
    // symbolic links followed. Runners that look elsewhere for their programs override it.
    virtual bool has_program(Tool tool) const;
};

// The first kMaxStderrChars characters of standard error, trailing white space removed; a
// multi-byte character is never cut.
std::string failure_detail(std::string_view err);

}  // namespace quorvane::command
