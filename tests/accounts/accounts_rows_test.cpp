// The executor's account branches: their failure codes and answers, on an /etc of the test's
// own and a scripted lastlog.

#include "core/root_helper_server/operations/accounts_rows.hpp"

#include "core/accounts/account_error.hpp"
#include "core/root_helper/wire_frame.hpp"
#include "core/root_helper_server/frame_fit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::root_helper_server {
using root_helper::kMaxFrameBody;
using root_helper::RootHelperFailureCode;

namespace {

namespace cmd = quorvane::command;
namespace fs = std::filesystem;
using accounts::AccountErrorKind;
using test_support::write_file;

struct Etc {
    test_support::TempDir dir;
    test_support::FakeRunner runner;
    accounts::AccountSystem system{runner, dir.path()};
    Etc(const std::string& passwd, const std::string& group) {
        write_file(dir / "passwd", passwd);
        write_file(dir / "group", group);
        write_file(dir / "shadow", "");
        runner.on(cmd::Tool::Lastlog, {}, std::string{});
    }
};

template <class Answer>
std::string code_of(const Answered<Answer>& result) {
    if (result) return "ok";
    return std::string(wire_name(result.error().code()));
}

TEST(AccountOperations, EachErrorKindHasItsCode) {
    const struct {
        AccountErrorKind kind;
        RootHelperFailureCode code;
    } cases[] = {
        {AccountErrorKind::Invalid, RootHelperFailureCode::Invalid},
        {AccountErrorKind::NotFound, RootHelperFailureCode::NotFound},
        {AccountErrorKind::Forbidden, RootHelperFailureCode::Forbidden},
        {AccountErrorKind::CommandFailed, RootHelperFailureCode::Failed},
        {AccountErrorKind::Validation, RootHelperFailureCode::Invalid},
        {AccountErrorKind::Io, RootHelperFailureCode::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(accounts::describe(c.kind).name);
        EXPECT_EQ(failure_code(c.kind), c.code);
    }
}

TEST(AccountOperations, KeyQueryLooksTheNameUpBeforeCheckingIt) {
    test_support::TempDir homes;
    const auto uid = std::to_string(::getuid());
    fs::create_directories(homes / "many/.ssh");
    std::string many;
    for (int i = 0; i < 129; ++i) many += fmt::format("ssh-ed25519 AAAA{}\n", i);
    write_file(homes / "many/.ssh/authorized_keys", many);
    fs::create_directories(homes / "opts/.ssh");
    write_file(homes / "opts/.ssh/authorized_keys", "restrict ssh-ed25519 AAAA\n");
    fs::create_directories(homes / "ok/.ssh");
    write_file(homes / "ok/.ssh/authorized_keys", "ssh-ed25519 AAAA a\n");
    Etc etc(fmt::format("Upper:x:{0}:{0}::{1}:/bin/sh\n"
                        "many:x:{0}:{0}::{2}:/bin/sh\n"
                        "opts:x:{0}:{0}::{3}:/bin/sh\n"
                        "ok:x:{0}:{0}::{4}:/bin/sh\n",
                        uid, (homes / "none").string(), (homes / "many").string(),
                        (homes / "opts").string(), (homes / "ok").string()),
            "");
    const struct {
        const char* name;
        std::string username;
        std::string code;
    } cases[] = {
        {"unknown name that breaks the rule", "NoSuch", "not_found"},
        {"listed name that breaks the rule", "Upper", "invalid"},
        {"129 keys", "many", "invalid"},
        {"a key with options", "opts", "invalid"},
        {"one key", "ok", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_of(answer_authorized_keys(etc.system, c.username)), c.code);
    }
    const auto ok = answer_authorized_keys(etc.system, "ok");
    const auto& keys = ok->payload;
    EXPECT_EQ(keys.username, "ok");
    EXPECT_EQ(keys.keys, std::vector<std::string>{"ssh-ed25519 AAAA a"});
}

TEST(AccountOperations, AListingThatWouldNotFitOneFrameIsCutAndSaysSo) {
    // 4,096 users in 100 groups each: far more than one frame once encoded.
    std::string passwd;
    std::string group;
    for (int u = 0; u < 4096; ++u) {
        passwd += fmt::format("user{:04}:x:{}:100::/nonexistent:/bin/sh\n", u, 10000 + u);
    }
    for (int g = 0; g < 100; ++g) {
        std::string members;
        for (int u = 0; u < 4096; ++u) members += fmt::format("{}user{:04}", u ? "," : "", u);
        group += fmt::format("group-with-a-long-name-{:04}:x:{}:{}\n", g, 20000 + g, members);
    }
    Etc etc(passwd, group);
    const auto listed = answer_accounts_list(etc.system);
    ASSERT_TRUE(listed) << code_of(listed);
    EXPECT_LE(encoded_size(*listed), kMaxFrameBody);
    const auto& listing = listed->payload;
    EXPECT_TRUE(listing.truncated);
    EXPECT_LT(listing.users.size(), 4096U);
    EXPECT_GT(listing.users.size(), 0U);
    EXPECT_EQ(listing.users.front().username, "user0000");  // the start of the sorted list

    // A listing that fits is answered whole.
    Etc small("a:x:1000:1000::/nonexistent:/bin/sh\n", "a:x:1000:\n");
    const auto whole = answer_accounts_list(small.system);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->payload.truncated);
}

}  // namespace
}  // namespace quorvane::root_helper_server
