#include "core/validation/accounts_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::AccountAction;
using payloads::AccountControlPayload;
using payloads::AccountsListingPayload;
using test_support::duplicate;
using test_support::invalid;
using test_support::repeated;
using test_support::RuleFailure;
using test_support::too_many;

constexpr const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIG9 admin@example";

TEST(CheckGroupName, AcceptsLowerCaseNames) {
    const struct {
        std::string text;
        bool want;
    } cases[] = {
        {"wheel", true},
        {"_apt", true},
        {"-legacy", true},
        {"docker-users_2", true},
        {std::string(32, 'g'), true},
        {std::string(33, 'g'), false},
        {"1wheel", false},
        {"Wheel", false},
        {"wheel.", false},
        {"wh eel", false},
        {"", false},
        {" wheel", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test_support::expect_rule(
            check_group_name(c.text),
            c.want ? std::nullopt : std::optional(invalid("accounts.group.name")));
    }
}

TEST(CheckAuthorizedKey, LooksOnlyAtTheFirstWord) {
    const struct {
        const char* name;
        std::string line;
        bool want;
    } cases[] = {
        {"ed25519 key with comment", kKey, true},
        {"key type only", "ssh-rsa", true},
        {"every plain type", "ecdsa-sha2-nistp521 AAAA", true},
        {"security key", "sk-ssh-ed25519@openssh.com AAAA", true},
        {"ecdsa security key", "sk-ecdsa-sha2-nistp256@openssh.com AAAA", true},
        {"leading space", " ssh-rsa AAAA", true},
        {"no-break space before the data",
         "ssh-rsa\xc2\xa0"
         "AAAA",
         true},
        {"security key without its suffix", "sk-ssh-ed25519 AAAA", false},
        {"type in upper case", "SSH-RSA AAAA", false},
        {"options before the type", "restrict ssh-ed25519 AAAA", false},
        {"quoted options", "command=\"/bin/true\" ssh-rsa AAAA", false},
        {"unknown type", "ssh-dss AAAA", false},
        {"type glued to more text", "ssh-rsaX AAAA", false},
        {"line feed inside", "ssh-rsa AAAA\nssh-rsa BBBB", false},
        {"tab between words", "ssh-rsa\tAAAA", false},
        {"empty", "", false},
        {"16384 characters", "ssh-rsa " + std::string(16384 - 8, 'A'), true},
        {"16385 characters", "ssh-rsa " + std::string(16385 - 8, 'A'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(
            check_authorized_key(c.line),
            c.want ? std::nullopt : std::optional(invalid("accounts.authorized_key")));
    }
}

TEST(ValidateAuthorizedKeys, ChecksNameThenCountThenKeys) {
    const struct {
        const char* name;
        payloads::AuthorizedKeysPayload payload;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"no keys", {"alice", {}}, std::nullopt},
        {"128 keys", {"alice", repeated(128, kKey)}, std::nullopt},
        {"129 keys", {"alice", repeated(129, kKey)}, too_many("accounts.authorized_keys")},
        {"129 bad keys are counted first",
         {"alice", repeated(129, "bad")},
         too_many("accounts.authorized_keys")},
        {"bad user name before the count",
         {"Alice", repeated(129, kKey)},
         invalid("user.username")},
        {"one bad key",
         {"alice", {kKey, "restrict ssh-rsa AAAA"}},
         invalid("accounts.authorized_key")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(validate_authorized_keys(c.payload), c.want);
    }
}

TEST(ValidateAccountControl, ChecksPresentFieldsThenTheAction) {
    using enum AccountAction;
    const struct {
        const char* name;
        std::function<void(AccountControlPayload&)> edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"user_create complete",
         [](auto& p) {
             p.action = UserCreate, p.username = "alice", p.home_directory = "/home/alice",
             p.login_shell = "/bin/bash";
         },
         std::nullopt},
        {"user_create with a relative shell",
         [](auto& p) {
             p.action = UserCreate, p.username = "alice", p.home_directory = "/home/alice",
             p.login_shell = "bash";
         },
         invalid("accounts.control.parameters")},
        {"user_create without a home",
         [](auto& p) { p.action = UserCreate, p.username = "alice", p.login_shell = "/bin/sh"; },
         invalid("accounts.control.parameters")},
        {"user_update without a user name", [](auto& p) { p.action = UserUpdate; },
         invalid("accounts.control.parameters")},
        {"user_lock", [](auto& p) { p.action = UserLock, p.username = "alice"; }, std::nullopt},
        {"bad user name", [](auto& p) { p.action = UserDelete, p.username = "-alice"; },
         invalid("user.username")},
        {"user name before group name",
         [](auto& p) { p.username = "Alice", p.group_name = "Staff"; }, invalid("user.username")},
        {"bad group name", [](auto& p) { p.group_name = "1staff"; },
         invalid("accounts.group.name")},
        {"group operand that reads as an option",
         [](auto& p) { p.action = GroupCreate, p.group_name = "-r"; },
         invalid("accounts.group.name")},
        {"bad primary group", [](auto& p) { p.primary_group = "Staff"; },
         invalid("accounts.group.name")},
        {"bad supplementary group",
         [](auto& p) {
             p.supplementary_groups = {"wheel", "Wheel"};
         },
         invalid("accounts.group.name")},
        {"full name of 257 characters", [](auto& p) { p.full_name = std::string(257, 'n'); },
         invalid("accounts.control.full_name")},
        {"groups before the full name",
         [](auto& p) { p.full_name = "", p.supplementary_groups = {"Bad"}; },
         invalid("accounts.group.name")},
        {"blank home", [](auto& p) { p.home_directory = " "; }, invalid("accounts.control.home")},
        {"shell with a tab", [](auto& p) { p.login_shell = "/bin/\tsh"; },
         invalid("accounts.control.shell")},
        {"password of 7 bytes for an action that does not use it",
         [](auto& p) { p.action = UserLock, p.username = "alice", p.password = "1234567"; },
         invalid("accounts.control.password")},
        {"password holding a colon",
         [](auto& p) { p.action = PasswordSet, p.username = "alice", p.password = "pass:word"; },
         invalid("accounts.control.password")},
        {"password holding a line feed",
         [](auto& p) { p.action = PasswordSet, p.username = "alice", p.password = "pass\nword"; },
         invalid("accounts.control.password")},
        {"password holding a NUL byte",
         [](auto& p) {
             p.action = PasswordSet, p.username = "alice",
             p.password = std::string("\0passwords", 10);
         },
         invalid("accounts.control.password")},
        {"password of 1025 bytes",
         [](auto& p) {
             p.action = PasswordSet, p.username = "alice", p.password = std::string(1025, 'p');
         },
         invalid("accounts.control.password")},
        {"password of 8 bytes with spaces and a tab",
         [](auto& p) { p.action = PasswordSet, p.username = "alice", p.password = " pa\tss  "; },
         std::nullopt},
        {"password_set without a password",
         [](auto& p) { p.action = PasswordSet, p.username = "a"; },
         invalid("accounts.control.parameters")},
        {"password before the keys",
         [](auto& p) { p.password = "short", p.authorized_keys = {"bad"}; },
         invalid("accounts.control.password")},
        {"bad key for an action that does not use keys",
         [](auto& p) { p.action = UserLock, p.username = "alice", p.authorized_keys = {"bad"}; },
         invalid("accounts.authorized_key")},
        {"group_create", [](auto& p) { p.action = GroupCreate, p.group_name = "staff"; },
         std::nullopt},
        {"group_delete without a group",
         [](auto& p) { p.action = GroupDelete, p.username = "a", p.group_name.reset(); },
         invalid("accounts.control.parameters")},
        {"group_member_add without a user",
         [](auto& p) { p.action = GroupMemberAdd, p.group_name = "staff"; },
         invalid("accounts.control.parameters")},
        {"group_member_remove",
         [](auto& p) { p.action = GroupMemberRemove, p.group_name = "staff", p.username = "a"; },
         std::nullopt},
        {"authorized_keys_replace with no keys",
         [](auto& p) { p.action = AuthorizedKeysReplace, p.username = "alice"; }, std::nullopt},
        {"authorized_keys_replace with 128 keys",
         [](auto& p) {
             p.action = AuthorizedKeysReplace, p.username = "alice",
             p.authorized_keys = repeated(128, kKey);
         },
         std::nullopt},
        {"authorized_keys_replace with 129 keys",
         [](auto& p) {
             p.action = AuthorizedKeysReplace, p.username = "alice",
             p.authorized_keys = repeated(129, kKey);
         },
         invalid("accounts.control.parameters")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountControlPayload p;
        p.action = GroupCreate;
        p.group_name = "staff";
        c.edit(p);
        test_support::expect_rule(validate_account_control(p), c.want);
    }
}

AccountsListingPayload sample_accounts() {
    AccountsListingPayload l;
    l.users.push_back({"alice",
                       1000,
                       1000,
                       "Alice Example",
                       "/home/alice",
                       "/bin/bash",
                       false,
                       false,
                       {"wheel", "alice"},
                       true,
                       "2026-12-01 10:00",
                       2});
    l.users.push_back(
        {"nobody", 65534, 65534, {}, "/", "/sbin/nologin", true, true, {}, false, {}, 0});
    l.groups.push_back({"wheel", 10, {"alice"}, true});
    l.groups.push_back({"alice", 1000, {}, false});
    return l;
}

TEST(ValidateAccountsListing, ChecksLimitsThenUsersThenGroups) {
    const struct {
        const char* name;
        std::function<void(AccountsListingPayload&)> edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"a sample listing", [](auto&) {}, std::nullopt},
        {"4097 users", [](auto& l) { l.users.resize(4097); }, too_many("accounts.listing")},
        {"4097 groups", [](auto& l) { l.groups.resize(4097); }, too_many("accounts.listing")},
        // Names stand as the databases hold them: anything but the few that no file or path
        // can carry.
        {"names the system allows and requests do not",
         [](auto& l) {
             l.users[0].username = "Alice";
             l.users[1].username = "host$";
             l.users[0].groups = {"Domain Users", "first.last"};
             l.groups[0].members = {"Alice", "host$"};
             l.groups[1].name = "9group";
         },
         std::nullopt},
        {"user name of 256 bytes", [](auto& l) { l.users[0].username = std::string(256, 'u'); },
         std::nullopt},
        {"user name of 257 bytes", [](auto& l) { l.users[0].username = std::string(257, 'u'); },
         invalid("accounts.user.username")},
        {"empty user name", [](auto& l) { l.users[0].username = ""; },
         invalid("accounts.user.username")},
        {"user name with a colon", [](auto& l) { l.users[0].username = "a:b"; },
         invalid("accounts.user.username")},
        {"user name with a slash", [](auto& l) { l.users[0].username = "a/b"; },
         invalid("accounts.user.username")},
        {"user name ..", [](auto& l) { l.users[0].username = ".."; },
         invalid("accounts.user.username")},
        {"user name with a control character", [](auto& l) { l.users[0].username = "a\x7f"; },
         invalid("accounts.user.username")},
        {"user name that is not UTF-8", [](auto& l) { l.users[0].username = "a\xff"; },
         invalid("accounts.user.username")},
        {"full name of 257 characters",
         [](auto& l) { l.users[0].full_name = std::string(257, 'n'); },
         invalid("accounts.user.full_name")},
        {"blank home", [](auto& l) { l.users[0].home_directory = ""; },
         invalid("accounts.user.home")},
        {"blank shell", [](auto& l) { l.users[0].login_shell = " "; },
         invalid("accounts.user.shell")},
        {"relative home", [](auto& l) { l.users[0].home_directory = "home/alice"; },
         invalid("accounts.user.paths")},
        {"relative shell", [](auto& l) { l.users[0].login_shell = "bash"; },
         invalid("accounts.user.paths")},
        {"user with 256 groups", [](auto& l) { l.users[0].groups = repeated(256, "wheel"); },
         std::nullopt},
        {"user with 257 groups", [](auto& l) { l.users[0].groups = repeated(257, "wheel"); },
         invalid("accounts.user.paths")},
        {"bad group of a user", [](auto& l) { l.users[0].groups = {"."}; },
         invalid("accounts.user.groups")},
        {"last login of 257 characters",
         [](auto& l) { l.users[0].last_login = std::string(257, 'l'); },
         invalid("accounts.user.last_login")},
        {"user name seen twice", [](auto& l) { l.users[1].username = "alice"; },
         duplicate("accounts.user.username")},
        {"users are checked before groups",
         [](auto& l) { l.users[1].login_shell = "", l.groups[0].name = ""; },
         invalid("accounts.user.shell")},
        {"bad group name", [](auto& l) { l.groups[1].name = "a:b"; },
         invalid("accounts.group.name")},
        {"4097 members", [](auto& l) { l.groups[0].members = repeated(4097, "alice"); },
         too_many("accounts.group.members")},
        {"member with a slash", [](auto& l) { l.groups[0].members = {"a/b"}; },
         invalid("accounts.group.members")},
        {"two groups of the same name", [](auto& l) { l.groups[1].name = "wheel"; },
         duplicate("accounts.group.name")},
        {"a user and a group of the same name", [](auto& l) { l.groups[0].name = "nobody"; },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = sample_accounts();
        c.edit(l);
        test_support::expect_rule(validate_accounts_listing(l), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
