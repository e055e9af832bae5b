// The resolution against real accounts made with useradd and the real getent, in a private copy
// of /etc (one test process each, so nothing is shared or left behind).

#include "core/accounts/resolve_execution_user.hpp"
#include "core/command/process_runner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "support/private_etc.hpp"
#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

using user_worker::UserWorkerErrorKind;

TEST(ResolveRealAccounts, OnlyInteractiveLoginAccountsPass) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    test_support::TempDir dir;
    if (auto why = test_support::enter_private_etc(dir.path())) GTEST_SKIP() << *why;
    const auto homes = dir / "home";
    std::filesystem::create_directory(homes);
    const auto login = test_support::add_user("qv-login", "/bin/bash", homes);
    ASSERT_TRUE(login);
    ASSERT_TRUE(test_support::add_user("qv-false", "/bin/false", homes));
    ASSERT_TRUE(test_support::add_user("qv-system", "/bin/bash", homes, true));

    // The real login.defs of this machine, as the helper reads it.
    const ResolutionSetup setup{};
    ASSERT_GE(*login, read_uid_min(setup.login_defs));
    command::ProcessRunner runner;

    auto user = resolve_execution_user(runner, "qv-login", setup);
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(user->uid, *login);
    EXPECT_EQ(user->home_directory, (homes / "qv-login").string());
    EXPECT_EQ(user->shell, "/bin/bash");

    const struct {
        const char* name;
        UserWorkerErrorKind want;
    } refused[] = {
        {"qv-false", UserWorkerErrorKind::NotLoginUser},
        {"qv-system", UserWorkerErrorKind::NotLoginUser},
        {"root", UserWorkerErrorKind::InvalidAccount},
        {"qv-nobody-here", UserWorkerErrorKind::NotFound},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto r = resolve_execution_user(runner, c.name, setup);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.want);
    }
}

}  // namespace
}  // namespace quorvane::accounts
