#pragma once

// Child processes the process tests start and signal, and the test's own reading of the kernel's
// view of them.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::processes {

struct ChildOptions {
    bool ignore_sigterm = false;  // SIGTERM stays ignored across exec
    std::optional<uid_t> uid;     // the child drops to this uid (and gid) before exec
};

// A child running `argv` (argv[0] is the program's path). The constructor returns once the
// program has been executed, so its name and arguments are the program's. A child still running
// at destruction is killed and reaped.
class Child {
public:
    explicit Child(std::vector<std::string> argv, ChildOptions options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Waits for the child to end: the signal that ended it, or nothing when it exited.
    std::optional<int> wait_signal();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Field 22 of /proc/<pid>/stat, counted over the text after the command name's closing
// parenthesis, as the test reads it.
std::uint64_t kernel_start_time(pid_t pid);

}  // namespace quorvane::processes
