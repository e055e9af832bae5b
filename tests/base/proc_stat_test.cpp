#include "core/base/proc_stat.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace quorvane::base {
namespace {

TEST(ReadProcStat, ThisProcessAZombieAndAGoneOne) {
    const auto self = read_proc_stat(std::to_string(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->state, 'R');
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->process_group, ::getpgrp());
    EXPECT_EQ(self->session, ::getsid(0));
    // This process started after boot and before now; a child starts no earlier than it.
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    const auto ticks_now =
        static_cast<std::uint64_t>(uptime * static_cast<double>(::sysconf(_SC_CLK_TCK)));
    EXPECT_GT(self->start_time, 0U);
    EXPECT_LE(self->start_time, ticks_now + 1);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    const auto zombie = read_proc_stat(std::to_string(child));
    ASSERT_TRUE(zombie);
    EXPECT_EQ(zombie->state, 'Z');
    EXPECT_EQ(zombie->parent, ::getpid());
    EXPECT_GE(zombie->start_time, self->start_time);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    EXPECT_FALSE(read_proc_stat(std::to_string(child)));
    EXPECT_FALSE(read_proc_stat("self/../nothing"));
}

TEST(ReadProcFile, AWholeFileOrNothing) {
    const auto status = read_proc_file("self", "status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rfind("Name:", 0), 0U);
    EXPECT_NE(status->find("\nnonvoluntary_ctxt_switches:"), std::string::npos);  // to its end
    EXPECT_FALSE(read_proc_file("self", "no-such-file"));
    // This process leads no PID namespace of its own here (the tests that make one do so in
    // a child).
    EXPECT_FALSE(leads_pid_namespace(std::to_string(::getpid())));
    EXPECT_FALSE(leads_pid_namespace("self/../nothing"));
}

}  // namespace
}  // namespace quorvane::base
