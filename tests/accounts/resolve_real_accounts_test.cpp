// The resolution against real accounts made with useradd and the real getent, in a private copy
// of /etc (one for each test process, so nothing is shared with other tests or left behind).

#include "core/accounts/resolve_execution_user.hpp"
#include "core/command/process_runner.hpp"
#include "core/root_helper_server/executor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/private_etc.hpp"
#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

using user_worker::UserWorkerErrorKind;

// The private /etc of this test process, entered once, so that its tests may also run in one
// process: why it could not be entered, or nothing.
const std::optional<std::string>& private_etc() {
    static test_support::TempDir etc;
    static const auto why = test_support::enter_private_etc(etc.path());
    return why;
}

TEST(ResolveRealAccounts, OnlyInteractiveLoginAccountsPass) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (const auto& why = private_etc()) GTEST_SKIP() << *why;
    test_support::TempDir dir;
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

// A full name in Latin-1, as an older system left it in passwd: the name service hands the line
// over as it stands, and the user is still resolved and served. A file listing names it as the
// execution user, through the helper's row, and a worker as that user lists its home.
TEST(ResolveRealAccounts, ALatin1FullNameIsNoBarToServingTheUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (const auto& why = private_etc()) GTEST_SKIP() << *why;
    test_support::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);  // the worker, as the user, passes through to its home
    const auto homes = dir / "home";
    std::filesystem::create_directory(homes);
    const auto uid = test_support::add_user("qv-rene", "/bin/sh", homes);
    ASSERT_TRUE(uid);
    const passwd* entry = ::getpwnam("qv-rene");
    ASSERT_NE(entry, nullptr);
    const auto home = homes / "qv-rene";
    ASSERT_TRUE(test_support::set_account_line(
        "/etc/passwd", "qv-rene",
        fmt::format("qv-rene:x:{}:{}:Ren\xe9 M\xfcller,Salle 2:{}:/bin/sh", *uid, entry->pw_gid,
                    home.string())));
    test_support::write_file(home / "notes", "n");

    command::ProcessRunner runner;
    auto user = resolve_execution_user(runner, "qv-rene", {});
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(user->home_directory, home.string());

    root_helper_server::RootHelperState state;
    state.worker.executable = QUORVANE_AGENT_BINARY;
    const auto answer = root_helper::encode_response(root_helper_server::execute_request(
        root_helper::request::FileList{home.string(), "qv-rene"}, state));
    EXPECT_TRUE(answer.starts_with(R"({"result":"file_listing")")) << answer;
    EXPECT_NE(answer.find(R"("name":"notes")"), std::string::npos) << answer;
}

}  // namespace
}  // namespace quorvane::accounts
