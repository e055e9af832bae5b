#include "support/pid_namespace.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace quorvane::test_support {
namespace {

int exit_code_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return kPidNamespaceUnavailable;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int in_pid_namespace(const std::function<int()>& work) {
    const pid_t outer = ::fork();
    if (outer < 0) return kPidNamespaceUnavailable;
    if (outer == 0) {
        // The caller's namespace stays as it is: only its children go into the new one.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(kPidNamespaceUnavailable);
        const pid_t first = ::fork();
        if (first < 0) ::_exit(kPidNamespaceUnavailable);
        if (first == 0) {
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
                ::_exit(kPidNamespaceUnavailable);
            }
            ::_exit(work());
        }
        ::_exit(exit_code_of(first));
    }
    return exit_code_of(outer);
}

bool set_next_pid(pid_t pid) {
    std::ofstream out("/proc/sys/kernel/ns_last_pid");
    out << pid - 1;
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace quorvane::test_support
