#include "core/command/selinux.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::command {

void restore_selinux_context(Runner& runner, const std::string& path,
                             std::chrono::milliseconds timeout) {
    if (!runner.has_program(Tool::Restorecon)) return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    static_cast<void>(runner.run({.tool = Tool::Restorecon,
                                  .args = {"-F", path},
                                  .timeout = timeout,
                                  .environment = Environment::Inherit,
                                  .output_file = null}));
    ::close(null);
}

}  // namespace quorvane::command
