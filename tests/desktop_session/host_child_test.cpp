#include "core/desktop_session/host_child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::desktop_session {
namespace {

std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

// The helper raises its own descriptor limit; the host starts with the usual one, leading a
// process group of its own.
TEST(HostChild, StartsWithTheUsualSoftDescriptorLimitInAGroupOfItsOwn) {
    test_support::RaisedDescriptorLimit raised;
    ASSERT_GT(raised.soft(), 1024);
    auto child = spawn_host(
        {.program = "/bin/sh",
         .args = {"-c",
                  "read -r _ _ _ _ group _ </proc/$$/stat; echo $group; cat /proc/self/limits"},
         .variables = {}});
    ASSERT_TRUE(child) << child.error().message();
    child->input.reset();
    const std::string out = read_to_end(child->output.get());
    int status = -1;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(std::stol(out), child->pid) << out;
    EXPECT_EQ(test_support::soft_descriptor_limit(out), 1024) << out;
}

// The helper's standard error is the root unit's journal stream: what the host writes to its own
// never reaches it, and the host's descriptor 2 is open (on the null device), so a write there
// fails nothing and no file the host opens takes its place.
TEST(HostChild, WritesToStandardErrorGoToTheNullDeviceNotToTheHelpers) {
    int captured[2] = {-1, -1};
    ASSERT_EQ(::pipe2(captured, O_CLOEXEC), 0);
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(captured[1], STDERR_FILENO), STDERR_FILENO);
    auto child =
        spawn_host({.program = "/bin/sh",
                    .args = {"-c", "echo '<0>forged by the host' >&2 && readlink /proc/self/fd/2"},
                    .variables = {}});
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(captured[1]);
    ASSERT_TRUE(child) << child.error().message();
    child->input.reset();
    const std::string out = read_to_end(child->output.get());
    int status = -1;
    ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out, "/dev/null\n");
    EXPECT_EQ(read_to_end(captured[0]), "");
    ::close(captured[0]);
}

TEST(HostChild, AProgramThatCannotStartIsAnIoError) {
    auto child = spawn_host({.program = "/nonexistent/host", .args = {}, .variables = {}});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().kind(), DesktopErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::desktop_session
