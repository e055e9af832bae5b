// The account actions with the real tools, as root, on a private copy of /etc.

#include "core/accounts/account_control.hpp"
#include "core/accounts/authorized_keys.hpp"
#include "core/accounts/listing.hpp"
#include "core/accounts/passwd_parser.hpp"
#include "core/accounts/system_file.hpp"
#include "core/command/process_runner.hpp"

#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <thread>

#include "private_accounts.hpp"
#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

namespace fs = std::filesystem;
using payloads::AccountAction;
using payloads::AccountControlPayload;
using payloads::AccountPayload;
using test_support::read_file;
using Names = std::vector<std::string>;

// Gives each test its own private account files and drives the actions through the same entry
// point, control_account. Tests then compare two views of the result: the raw database lines under
// /etc and the listing in the answer.
class RealTools : public ::testing::Test {
protected:
    // The skip has to come before the private files are made, since their constructor throws where
    // it cannot work. GoogleTest does not run the test body after a skip here.
    void SetUp() override {
        if (auto why = test_support::PrivateAccounts::unavailable()) GTEST_SKIP() << *why;
        accounts_.emplace();
    }

    // The payload starts with its defaults and fill sets just what the action needs, so a field a
    // test leaves out reaches the action as its default.
    Result<payloads::AccountControlledPayload> control(
        AccountAction action, const std::function<void(AccountControlPayload&)>& fill) {
        AccountControlPayload p;
        p.action = action;
        fill(p);
        return control_account(system_, p);
    }

    // The line of `name` in an account database of the private /etc, or empty.
    static std::string line_of(const std::string& file, const std::string& name) {
        const auto text = read_file("/etc/" + file);
        for (auto line : split_lines(text)) {
            // The colon belongs to the match: without it "qvt_al" would also find the line of
            // "qvt_alice". The line is a view into the local text, so it is copied before
            // returning.
            if (line.starts_with(name + ":")) return std::string(line);
        }
        return {};
    }
    // Indexes count from 0. In passwd 4 is the full name, 5 the home and 6 the shell; in group 3
    // is the member list; in shadow 1 is the hash. An index past the end gives an empty string.
    static std::string field(const std::string& line, std::size_t index) {
        auto fields = split_fields(line, ':');
        return index < fields.size() ? std::string(fields[index]) : std::string{};
    }

    fs::path home(const std::string& name) const { return accounts_->homes() / name; }

    void create_user(const std::string& name, Names groups = {}) {
        auto made = control(AccountAction::UserCreate, [&](auto& p) {
            p.username = name, p.home_directory = home(name).string(), p.login_shell = "/bin/sh",
            p.full_name = "Test User", p.create_home = true, p.supplementary_groups = groups;
        });
        // A fatal assertion leaves just this helper, not the test that called it.
        ASSERT_TRUE(made) << made.error().message();
    }

    // Members are destroyed in reverse order, so the private files outlast the runner and the
    // system. system_ is built from runner_ and must stay below it.
    std::optional<test_support::PrivateAccounts> accounts_;
    command::ProcessRunner runner_;
    AccountSystem system_{runner_};
};

// The pointer leads into the listing passed in, so that listing must outlive it. A user who is not
// listed gives nullptr.
const AccountPayload* find_user(const payloads::AccountsListingPayload& listing,
                                const std::string& name) {
    auto it = std::ranges::find(listing.users, name, &AccountPayload::username);
    return it == listing.users.end() ? nullptr : &*it;
}

// One account and one group go through their whole life here. The steps build on each other: the
// group must exist before the user can join it, and its member field is checked after each change.
TEST_F(RealTools, UserLifecycleShowsInTheDatabasesAndTheListing) {
    ASSERT_TRUE(control(AccountAction::GroupCreate, [](auto& p) { p.group_name = "qvt_team"; }));
    ASSERT_FALSE(line_of("group", "qvt_team").empty());

    auto made = control(AccountAction::UserCreate, [&](auto& p) {
        p.username = "qvt_alice", p.home_directory = home("qvt_alice").string(),
        p.login_shell = "/bin/sh", p.full_name = "Alice Test", p.create_home = true,
        p.supplementary_groups = {"qvt_team"};
    });
    ASSERT_TRUE(made) << made.error().message();
    const auto passwd = line_of("passwd", "qvt_alice");
    EXPECT_EQ(field(passwd, 4), "Alice Test");
    EXPECT_EQ(field(passwd, 5), home("qvt_alice").string());
    EXPECT_EQ(field(passwd, 6), "/bin/sh");
    EXPECT_TRUE(fs::is_directory(home("qvt_alice")));
    EXPECT_EQ(field(line_of("group", "qvt_team"), 3), "qvt_alice");
    // The answer's listing is taken after the change.
    const auto* listed = find_user(made->listing, "qvt_alice");
    ASSERT_NE(listed, nullptr);
    // The first group was not asked for: it is the user's own, made along with the account. The
    // listing therefore shows the primary group beside the supplementary one.
    EXPECT_EQ(listed->groups, (Names{"qvt_alice", "qvt_team"}));
    EXPECT_EQ(listed->full_name, "Alice Test");

    // The same name again: the tool's refusal, no listing.
    auto again = control(AccountAction::UserCreate, [&](auto& p) {
        // Home and shell are filled in as usual, which leaves the name as the reason for the
        // refusal.
        p.username = "qvt_alice", p.home_directory = "/tmp", p.login_shell = "/bin/sh";
    });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), AccountErrorKind::CommandFailed);

    // An update without groups removes the user from every supplementary group.
    auto updated = control(AccountAction::UserUpdate,
                           [](auto& p) { p.username = "qvt_alice", p.login_shell = "/bin/bash"; });
    ASSERT_TRUE(updated) << updated.error().message();
    EXPECT_EQ(field(line_of("passwd", "qvt_alice"), 6), "/bin/bash");
    EXPECT_EQ(field(line_of("group", "qvt_team"), 3), "");

    // These two actions put back and take away the membership that the update dropped, so the
    // member field is empty again before the user is deleted.
    ASSERT_TRUE(control(AccountAction::GroupMemberAdd,
                        [](auto& p) { p.username = "qvt_alice", p.group_name = "qvt_team"; }));
    EXPECT_EQ(field(line_of("group", "qvt_team"), 3), "qvt_alice");
    ASSERT_TRUE(control(AccountAction::GroupMemberRemove,
                        [](auto& p) { p.username = "qvt_alice", p.group_name = "qvt_team"; }));
    EXPECT_EQ(field(line_of("group", "qvt_team"), 3), "");

    auto removed = control(AccountAction::UserDelete,
                           [](auto& p) { p.username = "qvt_alice", p.remove_home = true; });
    ASSERT_TRUE(removed) << removed.error().message();
    // The deletion has to show in three places: the database line, the home directory, and the
    // listing that comes with the answer.
    EXPECT_TRUE(line_of("passwd", "qvt_alice").empty());
    EXPECT_FALSE(fs::exists(home("qvt_alice")));
    EXPECT_EQ(find_user(removed->listing, "qvt_alice"), nullptr);

    ASSERT_TRUE(control(AccountAction::GroupDelete, [](auto& p) { p.group_name = "qvt_team"; }));
    EXPECT_TRUE(line_of("group", "qvt_team").empty());
    // Deleting the group a second time fails with the same kind as creating a user twice: the tool
    // ran and refused.
    auto missing = control(AccountAction::GroupDelete, [](auto& p) { p.group_name = "qvt_team"; });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AccountErrorKind::CommandFailed);
}

// The hash stored after setting the password is the reference for the rest of the test: locking
// must add one character to it and unlocking must bring it back unchanged.
TEST_F(RealTools, LockUnlockAndPasswordShowInShadow) {
    create_user("qvt_bob");
    const std::string password = "s3cret passphrase";
    auto set = control(AccountAction::PasswordSet,
                       [&](auto& p) { p.username = "qvt_bob", p.password = password; });
    ASSERT_TRUE(set) << set.error().message();
    const auto hash = field(line_of("shadow", "qvt_bob"), 1);
    ASSERT_FALSE(hash.empty());
    // crypt takes method and salt from the stored hash, so hashing the same password with it must
    // give the identical string. This checks the password without knowing which method the system
    // is set to.
    const char* again = ::crypt(password.c_str(), hash.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again), hash);

    auto locked = control(AccountAction::UserLock, [](auto& p) { p.username = "qvt_bob"; });
    ASSERT_TRUE(locked) << locked.error().message();
    // The lock is a "!" in front of the hash. The hash itself survives, which is why the old
    // password works again after unlocking.
    EXPECT_EQ(field(line_of("shadow", "qvt_bob"), 1), "!" + hash);
    EXPECT_TRUE(find_user(locked->listing, "qvt_bob")->locked);

    auto unlocked = control(AccountAction::UserUnlock, [](auto& p) { p.username = "qvt_bob"; });
    ASSERT_TRUE(unlocked) << unlocked.error().message();
    EXPECT_EQ(field(line_of("shadow", "qvt_bob"), 1), hash);
    EXPECT_FALSE(find_user(unlocked->listing, "qvt_bob")->locked);

    // A user chpasswd does not know: the tool's failure, the password in no error.
    auto unknown = control(AccountAction::PasswordSet,
                           [&](auto& p) { p.username = "qvt_nobody", p.password = password; });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AccountErrorKind::CommandFailed);
    // An error message may end up in logs or on a screen, so the password given to the failed
    // action must not occur in it.
    EXPECT_EQ(unknown.error().message().find(password), std::string::npos);
}

// A Latin-1 full name from an older system, written into passwd by hand: the account is listed
// with U+FFFD in its name, and an action beside it is answered as done with the listing.
TEST_F(RealTools, ALatin1FullNameCostsNothingButItsBytes) {
    create_user("qvt_rene");
    const auto passwd = read_file("/etc/passwd");
    const auto at = passwd.find("qvt_rene:");
    ASSERT_NE(at, std::string::npos);
    // The search starts at the account's own line, so the same text in an earlier line cannot be
    // hit.
    const auto name = passwd.find("Test User", at);
    ASSERT_NE(name, std::string::npos);
    // "Test User" is 9 bytes long, hence the 9 skipped after it. 0xE9 and 0xFC are single Latin-1
    // bytes and not valid UTF-8 where they stand, so each becomes one U+FFFD in the listing.
    test_support::write_file(
        "/etc/passwd", passwd.substr(0, name) + "Ren\xe9 M\xfcller" + passwd.substr(name + 9));

    auto made = control(AccountAction::GroupCreate, [](auto& p) { p.group_name = "qvt_crew"; });
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_FALSE(line_of("group", "qvt_crew").empty());
    const auto* rene = find_user(made->listing, "qvt_rene");
    ASSERT_NE(rene, nullptr);
    EXPECT_EQ(rene->full_name, "Ren\uFFFD M\uFFFDller");
    EXPECT_TRUE(std::ranges::any_of(made->listing.groups,
                                    [](const auto& g) { return g.name == "qvt_crew"; }));
}

// Three listings are taken: before any login, after a login record is set, and after it is
// cleared. The first and last must both give no value rather than an empty string.
TEST_F(RealTools, LastLoginComesFromLastlog) {
    create_user("qvt_carol");
    auto before = list_accounts(system_);
    ASSERT_TRUE(before) << before.error().message();
    EXPECT_EQ(find_user(*before, "qvt_carol")->last_login, std::nullopt);

    // lastlog -S sets the user's record to the current time, which stands in for a real login. -C
    // below clears it again.
    ASSERT_TRUE(runner_.run({.tool = command::Tool::Lastlog, .args = {"-S", "-u", "qvt_carol"}}));
    auto after = list_accounts(system_);
    ASSERT_TRUE(after) << after.error().message();
    // The reference points into the listing held by after, which stays alive to the end of the
    // test.
    const auto& login = find_user(*after, "qvt_carol")->last_login;
    ASSERT_TRUE(login.has_value());
    EXPECT_FALSE(login->empty());

    ASSERT_TRUE(runner_.run({.tool = command::Tool::Lastlog, .args = {"-C", "-u", "qvt_carol"}}));
    auto cleared = list_accounts(system_);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(find_user(*cleared, "qvt_carol")->last_login, std::nullopt);
}

// The test runs as root, so new files would belong to root unless they are handed over. The uid
// and gid to compare with come from the passwd entry.
TEST_F(RealTools, KeyReplacementGivesTheFilesToTheUser) {
    create_user("qvt_dave");
    const auto user = find_passwd_entry(system_, "qvt_dave");
    ASSERT_TRUE(user);
    auto replaced = control(AccountAction::AuthorizedKeysReplace, [](auto& p) {
        p.username = "qvt_dave", p.authorized_keys = {"ssh-ed25519 AAAA one", "ssh-rsa BBBB two"};
    });
    ASSERT_TRUE(replaced) << replaced.error().message();
    const auto ssh = home("qvt_dave") / ".ssh";
    struct stat st {};
    // lstat looks at the entry itself, so a link in its place would not pass for the directory or
    // file it leads to.
    ASSERT_EQ(::lstat(ssh.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
    EXPECT_EQ(st.st_gid, user->gid);
    // The mask removes the file type and keeps the permission bits together with setuid, setgid
    // and sticky, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700U);
    ASSERT_EQ(::lstat((ssh / "authorized_keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(find_user(replaced->listing, "qvt_dave")->authorized_key_count, 2);

    // An empty list leaves an empty file, still the user's.
    ASSERT_TRUE(
        control(AccountAction::AuthorizedKeysReplace, [](auto& p) { p.username = "qvt_dave"; }));
    EXPECT_EQ(read_file(ssh / "authorized_keys"), "");
    ASSERT_EQ(::lstat((ssh / "authorized_keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid);
}

// Directory and file are checked separately. First the file belongs to the other user, then both
// are right, then the directory belongs to the other user.
TEST_F(RealTools, KeysOfDirectoriesOwnedBySomeoneElseAreRefused) {
    create_user("qvt_erin");
    create_user("qvt_frank");
    const auto erin = find_passwd_entry(system_, "qvt_erin").value();
    const auto frank = find_passwd_entry(system_, "qvt_frank").value();
    const auto ssh = home("qvt_erin") / ".ssh";
    fs::create_directory(ssh);
    test_support::write_file(ssh / "authorized_keys", "ssh-ed25519 AAAA k\n");
    ASSERT_EQ(::chown((ssh / "authorized_keys").c_str(), frank.uid, frank.gid), 0);
    ASSERT_EQ(::chown(ssh.c_str(), erin.uid, erin.gid), 0);
    EXPECT_EQ(read_user_authorized_keys(erin.home, erin.uid).error().kind(),
              AccountErrorKind::Invalid);

    // The same content is now accepted, which shows that the owner of the file was the reason for
    // the refusal above.
    ASSERT_EQ(::chown((ssh / "authorized_keys").c_str(), erin.uid, erin.gid), 0);
    EXPECT_EQ(read_user_authorized_keys(erin.home, erin.uid).value().size(), 1U);

    ASSERT_EQ(::chown(ssh.c_str(), frank.uid, frank.gid), 0);
    EXPECT_EQ(read_user_authorized_keys(erin.home, erin.uid).error().kind(),
              AccountErrorKind::Invalid);
    // The empty key list makes a wrong success visible: it would leave an empty file, and the
    // check below expects the old line.
    EXPECT_EQ(
        replace_user_authorized_keys(erin.home, erin.uid, erin.gid, {}, runner_).error().kind(),
        AccountErrorKind::Invalid);
    EXPECT_EQ(read_file(ssh / "authorized_keys"), "ssh-ed25519 AAAA k\n");
}

// The home directory may be reached through links (administrators move homes that way), but
// what it leads to must be the user's own: a root-owned directory, standing in for /root, is
// refused whole, read and replace alike, and keeps its keys.
TEST_F(RealTools, AHomeThatIsNotTheUsersOwnIsForbidden) {
    create_user("qvt_hana");
    create_user("qvt_ivan");
    const auto own = home("qvt_hana");
    // Made by this process, so it belongs to root, as /root would.
    test_support::TempDir roots;
    fs::permissions(roots.path(), fs::perms(0700));
    fs::create_directory(roots / ".ssh");
    const std::string root_keys = "ssh-ed25519 AAAA root\n";
    test_support::write_file(roots / ".ssh/authorized_keys", root_keys);
    // The first link stands beside the home and leads to it; the second lies inside her home but
    // leads to root's directory. Where a link ends decides, not where it lies.
    fs::create_directory_symlink(own, own.parent_path() / "qvt_hana-moved");
    fs::create_directory_symlink(roots.path(), own / "bent");

    const struct {
        const char* name;
        fs::path home;
        bool allowed;
    } cases[] = {
        {"her own home", own, true},
        {"a link to her own home", own.parent_path() / "qvt_hana-moved", true},
        {"root's directory", roots.path(), false},
        {"root's directory through a link", own / "bent", false},
        {"another user's home", home("qvt_ivan"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The replace action is given a user name and no path, so the home under test has to be in
        // passwd first.
        ASSERT_TRUE(control(AccountAction::UserUpdate, [&](auto& p) {
            p.username = "qvt_hana", p.home_directory = c.home.string();
        }));
        const auto hana = find_passwd_entry(system_, "qvt_hana").value();
        // Without this check a home that was not stored as given would let the row test some other
        // directory.
        ASSERT_EQ(hana.home, c.home.string());
        // Reading comes before replacing. In the first row no key has been written yet, and the
        // read must still succeed.
        auto read = read_user_authorized_keys(hana.home, hana.uid);
        auto replaced = control(AccountAction::AuthorizedKeysReplace, [](auto& p) {
            p.username = "qvt_hana", p.authorized_keys = {"ssh-ed25519 AAAA hana"};
        });
        if (c.allowed) {
            EXPECT_TRUE(read) << read.error().message();
            EXPECT_TRUE(replaced) << replaced.error().message();
        } else {
            ASSERT_FALSE(read);
            // A home that is not the user's gives Forbidden, whereas a wrong owner or a link
            // further down, at .ssh or the key file, gives Invalid.
            EXPECT_EQ(read.error().kind(), AccountErrorKind::Forbidden);
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().kind(), AccountErrorKind::Forbidden);
        }
    }
    EXPECT_EQ(read_file(own / ".ssh/authorized_keys"), "ssh-ed25519 AAAA hana\n");
    EXPECT_EQ(read_file(roots / ".ssh/authorized_keys"), root_keys);
    struct stat st {};
    ASSERT_EQ(::lstat((roots / ".ssh/authorized_keys").c_str(), &st), 0);
    // Unchanged content is not enough: the file must not have been handed to the user either.
    EXPECT_EQ(st.st_uid, 0U);
    // Exactly one entry means that the refused replacement left no extra file beside the keys.
    EXPECT_EQ(std::distance(fs::directory_iterator(roots / ".ssh"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(home("qvt_ivan") / ".ssh"));
}

TEST_F(RealTools, ASwappedSshDirectoryChangesNothingOutsideTheHome) {
    create_user("qvt_gina");
    const auto gina = find_passwd_entry(system_, "qvt_gina").value();
    const auto home_dir = home("qvt_gina");
    const auto ssh = home_dir / ".ssh";
    const auto real = home_dir / ".ssh.real";
    // A directory of root's that the user must not be able to write through a link.
    test_support::TempDir target;
    fs::permissions(target.path(), fs::perms(0755));
    // The directory has to belong to the user, or replacements would be refused for its owner and
    // the swapping would not be put to the test.
    fs::create_directory(ssh);
    ASSERT_EQ(::chown(ssh.c_str(), gina.uid, gina.gid), 0);

    // The user keeps swapping .ssh for a link to the target and back while root replaces the
    // keys. Whatever the interleaving, nothing may appear in the target.
    std::atomic<bool> stop{false};
    // The results of the four calls are ignored because any of them may fail when a replacement
    // has just made a new .ssh. The loop simply goes on with the next step.
    std::thread swapper([&] {
        while (!stop.load()) {
            ::rename(ssh.c_str(), real.c_str());
            ::symlink(target.path().c_str(), ssh.c_str());
            ::unlink(ssh.c_str());
            ::rename(real.c_str(), ssh.c_str());
        }
    });
    // How many of the 300 attempts succeed depends on timing, so the number is recorded at the end
    // and not asserted.
    int replaced = 0;
    for (int i = 0; i < 300; ++i) {
        if (replace_user_authorized_keys(gina.home, gina.uid, gina.gid, {"ssh-ed25519 AAAA k"},
                                         runner_)) {
            ++replaced;
        }
    }
    // The thread must have ended before the checks, so that nothing moves under them, and before
    // its object is destroyed, since destroying a joinable std::thread ends the program.
    stop = true;
    swapper.join();
    EXPECT_TRUE(fs::is_empty(target.path()));
    struct stat st {};
    // A change of owner or mode made through the link would leave the directory empty and show up
    // just here: it must still be root's with mode 0755.
    ASSERT_EQ(::stat(target.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0U);
    EXPECT_EQ(st.st_mode & 07777, 0755U);
    // Reading through the swapped link is refused too. (A replacement that found .ssh missing
    // between two swaps made a new one, so the swapper may have ended anywhere.)
    fs::remove_all(ssh);
    // remove_all removes a link itself and not what it leads to. With the swapper gone, the link
    // now stays in place, and its target gets a key file that could be read if the link were
    // followed.
    fs::create_directory_symlink(target.path(), ssh);
    test_support::write_file(target / "authorized_keys", "ssh-ed25519 AAAA root\n");
    EXPECT_EQ(read_user_authorized_keys(gina.home, gina.uid).error().kind(),
              AccountErrorKind::Invalid);
    // The count has no error to give: for keys that are refused it answers 0, although the file
    // behind the link holds one line.
    EXPECT_EQ(count_user_authorized_keys(gina.home, gina.uid), 0);
    RecordProperty("replaced", replaced);
}

}  // namespace
}  // namespace quorvane::accounts
