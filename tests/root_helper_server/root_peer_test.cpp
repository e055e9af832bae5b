// Peers under another uid, made by a child that switches to the unprivileged account 65534:
// needs root, so these cases carry the label root-required.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/root_helper_process.hpp"

namespace quorvane::root_helper {
namespace {

using test_support::Helper;
using test_support::HelperOptions;

constexpr uid_t kOtherUid = 65534;

// Connects as `uid` in a child, sends one request and returns what came back, hex-free: the
// child's exit status is 0 when the helper answered "failed", 1 when it closed without a byte.
int exchange_as(uid_t uid, const Helper& helper, bool own_user_namespace = false) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        if (own_user_namespace && ::unshare(CLONE_NEWUSER) != 0) ::_exit(5);
        const int fd = test_support::connect_to(helper.socket_path());
        if (fd < 0) ::_exit(4);
        static_cast<void>(
            test_support::send_all(fd, test_support::frame(R"({"operation":"storage_list"})")));
        const std::string answer = test_support::read_until_closed(fd);
        if (answer.empty()) ::_exit(1);
        ::_exit(test_support::frame_body(answer) == std::string(test_support::kFailedAnswer) ? 0
                                                                                             : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServerAsRoot, ServesTheAgentUidAndClosesRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect under another uid";
    HelperOptions options;
    options.served_uid = kOtherUid;
    Helper helper(options);
    EXPECT_EQ(exchange_as(kOtherUid, helper), 0);
    EXPECT_EQ(exchange_as(0, helper), 1);  // root is a foreign peer like any other
}

TEST(ServerAsRoot, ClosesAnotherUserWhenRootIsServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect under another uid";
    HelperOptions options;
    options.served_uid = 0;
    Helper helper(options);
    EXPECT_EQ(exchange_as(kOtherUid, helper), 1);
    EXPECT_EQ(exchange_as(0, helper), 0);
}

TEST(ServerAsRoot, ClosesTheServedUidInAUserNamespaceOfItsOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect under another uid";
    HelperOptions options;
    options.served_uid = kOtherUid;
    Helper helper(options);
    EXPECT_EQ(exchange_as(kOtherUid, helper), 0);
    EXPECT_EQ(exchange_as(kOtherUid, helper, true), 1);
}

}  // namespace
}  // namespace quorvane::root_helper
