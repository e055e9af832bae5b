/*
 * Checks how list_accounts joins passwd, group, shadow and the last logins into one sorted
 * listing, and how find_passwd_entry looks up a single name. Etc writes the three files into a
 * temporary directory and registers the answer of lastlog. An unreadable account file ends the
 * listing with an error, whereas trouble with lastlog, its database or a user's key file only
 * leaves that detail empty or zero. Entries that parse but cannot be shown, or exceed a limit, set
 * truncated; malformed lines do not.
 */
#include "core/accounts/listing.hpp"

#include "core/accounts/lastlog2_reader.hpp"
#include "core/accounts/system_file.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

namespace cmd = quorvane::command;
namespace fs = std::filesystem;
using payloads::AccountPayload;
using payloads::AccountsListingPayload;
using payloads::GroupPayload;
using test_support::read_fixture;
using test_support::write_file;

// A directory standing for /etc with the three account files, and a runner that answers
// lastlog.
struct Etc {
    // Declared before system, which is built from dir and runner and refers to a path below dir.
    test_support::TempDir dir;
    test_support::FakeRunner runner;
    // The lastlog2 database is looked for in the directory too: absent unless a test makes it.
    AccountSystem system{runner, dir.path(), {}, dir / "lastlog2.db"};

    Etc(const std::string& passwd, const std::string& group, const std::string& shadow) {
        write_file(dir / "passwd", passwd);
        write_file(dir / "group", group);
        write_file(dir / "shadow", shadow);
    }
    // Answers lastlog with this text. A test whose listing gets past the account files calls this
    // or lastlog_fails first.
    void lastlog(std::string out) { runner.on(cmd::Tool::Lastlog, {}, std::move(out)); }
    void lastlog_fails(cmd::CommandErrorKind kind) {
        // wraps tells whether an error of this kind carries a cause; the error is built with or
        // without one to match.
        runner.on(cmd::Tool::Lastlog, {},
                  cmd::describe(kind).wraps ? cmd::CommandError{kind, Cause::text("x")}
                                            : cmd::CommandError{kind});
    }
};

// Throws instead of returning the end iterator, so a missing user fails the test with his name.
// The reference points into the listing, which must outlive it.
const AccountPayload& user(const AccountsListingPayload& listing, std::string_view name) {
    auto it = std::ranges::find(listing.users, name, &AccountPayload::username);
    if (it == listing.users.end()) throw std::runtime_error("no user " + std::string(name));
    return *it;
}

const GroupPayload& group(const AccountsListingPayload& listing, std::string_view name) {
    auto it = std::ranges::find(listing.groups, name, &GroupPayload::name);
    if (it == listing.groups.end()) throw std::runtime_error("no group " + std::string(name));
    return *it;
}

// Keeps the order of the listing, so a comparison also checks the sorting.
std::vector<std::string> names(const AccountsListingPayload& listing) {
    std::vector<std::string> out;
    for (const auto& u : listing.users) out.push_back(u.username);
    return out;
}

using Names = std::vector<std::string>;

TEST(ListAccounts, BuildsUsersAndGroupsFromTheThreeFilesAndLastlog) {
    // The odd lines each test one parsing rule: six has six fields and eight has eight where
    // passwd needs seven, nouid has a uid that is not a number, and zoe's line ends in a carriage
    // return. daemon has no shadow line, and in the group file broken has three fields instead of
    // four.
    Etc etc(
        "root:x:0:0:root:/root:/bin/bash\n"
        "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
        "# a comment line\n"
        "six:x:1:1::/\n"
        "eight:x:1:1::/:/bin/sh:x\n"
        "nouid:x:abc:1::/:/bin/sh\n"
        "\n"
        "zoe:x:1000:1000:Zoe Zed,Room 1,,:/home/zoe:/bin/zsh\r\n"
        "sys:x:999:999:,,,:/var/sys:/bin/sh\n"
        "amy:x:1001:100::/home/amy:/bin/bash\n",
        "root:x:0:\n"
        "daemon:x:1:\n"
        "users:x:100:\n"
        "wheel:x:10:zoe\n"
        "admin:x:11:amy\n"
        "sudo:x:27:\n"
        "syslike:x:999:\n"
        "zoe:x:1000:\n"
        "broken:x:12\n"
        "staff:x:50:amy,,root,\n",
        "root:*:19000:0:99999:7:::\n"
        "zoe:!$6$hash:19000:0:99999:7:::\n"
        "amy:$6$hash:19000:0:99999:7:::\n"
        "sys:!:19000::::::\n");
    etc.lastlog(read_fixture("accounts/lastlog.txt"));

    auto listing = list_accounts(etc.system);
    ASSERT_TRUE(listing) << listing.error().message();
    // Malformed lines are dropped without being reported as missing: truncated speaks of entries
    // that could be parsed but not shown.
    EXPECT_FALSE(listing->truncated);
    // Unparsable lines are left out; the rest sorted by name in byte order.
    EXPECT_EQ(names(*listing), (Names{"amy", "daemon", "root", "sys", "zoe"}));

    const auto& zoe = user(*listing, "zoe");
    EXPECT_EQ(zoe.uid, 1000U);
    // Only the part before the first comma of "Zoe Zed,Room 1,," is the full name.
    EXPECT_EQ(zoe.full_name, "Zoe Zed");
    EXPECT_EQ(zoe.login_shell, "/bin/zsh");          // the carriage return of the line is not kept
    EXPECT_EQ(zoe.groups, (Names{"wheel", "zoe"}));  // by member entry and by primary gid
    // Comes from her entry in wheel.
    EXPECT_TRUE(zoe.administrator);
    // A "!" in front of the hash marks the password as locked, though the hash is still there.
    EXPECT_TRUE(zoe.locked);
    EXPECT_FALSE(zoe.system_account);
    EXPECT_EQ(zoe.last_login, std::nullopt);

    const auto& amy = user(*listing, "amy");
    EXPECT_EQ(amy.full_name, std::nullopt);
    // admin and staff name her as a member; users comes from her primary gid 100. The names are
    // sorted, whatever their order in the group file.
    EXPECT_EQ(amy.groups, (Names{"admin", "staff", "users"}));
    EXPECT_FALSE(amy.administrator);  // "admin" does not count
    EXPECT_FALSE(amy.locked);

    const auto& root = user(*listing, "root");
    EXPECT_TRUE(root.locked);  // "*"
    EXPECT_TRUE(root.system_account);
    EXPECT_EQ(root.last_login,
              "lastlog  localhost                                 Wed Dec 16 06:23:05 +0000 2026");
    EXPECT_EQ(user(*listing, "daemon").last_login, std::nullopt);  // "Never logged in"
    EXPECT_FALSE(user(*listing, "daemon").locked);                 // no shadow line

    const auto& sys = user(*listing, "sys");
    EXPECT_TRUE(sys.system_account);  // 999
    EXPECT_TRUE(sys.locked);          // "!" alone
    // The field ",,," has an empty first part, which counts as no full name.
    EXPECT_EQ(sys.full_name, std::nullopt);

    // The empty names in "amy,,root," are skipped and the rest sorted.
    EXPECT_EQ(group(*listing, "staff").members, (Names{"amy", "root"}));
    EXPECT_EQ(group(*listing, "users").members, (Names{"amy"}));  // primary group only
    // The group file names no member here; zoe is added because 1000 is her primary gid.
    EXPECT_EQ(group(*listing, "zoe").members, (Names{"zoe"}));
    // The limit for groups lies where it does for users: 999 is a system group and 1000 is not.
    EXPECT_TRUE(group(*listing, "syslike").system_group);
    EXPECT_FALSE(group(*listing, "zoe").system_group);
    EXPECT_EQ(listing->groups.size(), 9U);  // "broken" has three fields

    // Only lastlog ran, without arguments.
    ASSERT_EQ(etc.runner.calls().size(), 1U);
    EXPECT_EQ(etc.runner.calls()[0].tool, cmd::Tool::Lastlog);
    EXPECT_TRUE(etc.runner.calls()[0].args.empty());
}

TEST(ListAccounts, LastlogThatCannotRunLeavesLastLoginsEmpty) {
    for (auto kind : {cmd::CommandErrorKind::NotFound, cmd::CommandErrorKind::Failed,
                      cmd::CommandErrorKind::TimedOut}) {
        SCOPED_TRACE(cmd::describe(kind).name);
        // Etc makes no lastlog2 database, so for NotFound, the one kind that leads to it, there is
        // nothing to read there either.
        Etc etc("root:x:0:0::/root:/bin/sh\n", "root:x:0:\n", "root:*:1::::::\n");
        etc.lastlog_fails(kind);
        auto listing = list_accounts(etc.system);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(user(*listing, "root").last_login, std::nullopt);
    }
}

// The counterpart of names for groups, again in the listing's order.
std::vector<std::string> group_names(const AccountsListingPayload& listing) {
    std::vector<std::string> out;
    for (const auto& g : listing.groups) out.push_back(g.name);
    return out;
}

// Names the system allows and requests do not stand in the databases: the listing shows them.
TEST(ListAccounts, ListsEveryNameTheDatabasesHold) {
    // A trailing dollar sign, capitals with a dot, a letter beyond ASCII and a group name with a
    // space.
    Etc etc(
        "host$:x:1001:1001::/nonexistent:/usr/sbin/nologin\n"
        "First.Last:x:1002:1002::/home/First.Last:/bin/bash\n"
        "j\xc3\xb6rg:x:1003:1003::/home/j:/bin/sh\n",
        "Domain Users:x:1001:host$,First.Last\n", "");
    etc.lastlog("");
    auto listing = list_accounts(etc.system);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_FALSE(listing->truncated);
    // Byte order puts capitals before small letters, so First.Last comes before host$.
    EXPECT_EQ(names(*listing), (std::vector<std::string>{"First.Last", "host$", "j\xc3\xb6rg"}));
    EXPECT_EQ(group(*listing, "Domain Users").members,
              (std::vector<std::string>{"First.Last", "host$"}));
    // host$ belongs to the group twice, by the member list and by the primary gid 1001, and the
    // group still appears once.
    EXPECT_EQ(user(*listing, "host$").groups, std::vector<std::string>{"Domain Users"});
}

// One entry the listing cannot show is left out; the others are all there and `truncated` says
// that one is missing.
TEST(ListAccounts, LeavesOutTheEntriesItCannotShow) {
    // good and staff are present in each case and must survive whatever line the case adds. good's
    // primary group is staff, by gid 50.
    const std::string good_user = "good:x:1000:50::/home/good:/bin/sh\n";
    const std::string good_group = "staff:x:50:\n";
    const struct {
        const char* name;
        std::string passwd;
        std::string group;
        // What is left after the bad entry is dropped. A group with one bad member goes as a
        // whole, not just the member.
        std::vector<std::string> users;
        std::vector<std::string> groups;
    } cases[] = {
        {"empty shell", "a:x:1001:50::/home/a:\n", "", {"good"}, {"staff"}},
        {"the same name again: the first is kept",
         "good:x:1001:50::/h:/bin/sh\n",
         "",
         {"good"},
         {"staff"}},
        {"relative home", "a:x:1001:50::home:/bin/sh\n", "", {"good"}, {"staff"}},
        // Not in staff: a user lands in the members of his primary group.
        {"a name with a slash", "a/b:x:1001:60::/h:/bin/sh\n", "", {"good"}, {"staff"}},
        {"a name of 257 bytes",
         std::string(257, 'a') + ":x:1001:60::/h:/bin/sh\n",
         "",
         {"good"},
         {"staff"}},
        {"a group named ..", "", "..:x:51:\n", {"good"}, {"staff"}},
        {"a group named twice", "", "staff:x:51:\n", {"good"}, {"staff"}},
        {"a member with a control character", "", "g:x:51:a\tb\n", {"good"}, {"staff"}},
        // Names and paths are identifiers: bytes that are not UTF-8 cost their own entry.
        {"a Latin-1 user name", "j\xf6rg:x:1001:50::/home/j:/bin/sh\n", "", {"good"}, {"staff"}},
        {"a Latin-1 home", "a:x:1001:50::/home/j\xf6rg:/bin/sh\n", "", {"good"}, {"staff"}},
        {"a Latin-1 shell", "a:x:1001:50::/h:/bin/\xe9\n", "", {"good"}, {"staff"}},
        {"a Latin-1 member", "", "g:x:51:good,j\xf6rg\n", {"good"}, {"staff"}},
        // good is a member of it and stays listed.
        {"a Latin-1 group name", "", "\xe9quipe:x:51:good\n", {"good"}, {"staff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's lines follow the good ones, so in the cases with a repeated name the good
        // entry is the first.
        Etc etc(good_user + c.passwd, good_group + c.group, "");
        etc.lastlog("");
        auto listing = list_accounts(etc.system);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_TRUE(listing->truncated);
        EXPECT_EQ(names(*listing), c.users);
        EXPECT_EQ(group_names(*listing), c.groups);
        // Tells the kept entry from the repeated one, which has uid 1001.
        EXPECT_EQ(user(*listing, "good").uid, 1000U);
    }
}

// A missing file is Io; one of the wrong type or over the size limit is Invalid. None of them is
// taken for an empty file, which would make accounts vanish from the listing without notice.
TEST(ListAccounts, AccountFilesThatCannotBeReadEndTheListing) {
    const struct {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing.
        void (*spoil)(const fs::path& etc);
        AccountErrorKind want;
    } cases[] = {
        {"shadow missing", [](const fs::path& etc) { fs::remove(etc / "shadow"); },
         AccountErrorKind::Io},
        {"passwd a directory",
         [](const fs::path& etc) {
             fs::remove(etc / "passwd");
             // Opening a directory for reading can succeed, so the file type has to be checked and
             // not just the open.
             fs::create_directory(etc / "passwd");
         },
         AccountErrorKind::Invalid},
        {"group a FIFO",
         [](const fs::path& etc) {
             fs::remove(etc / "group");
             // No writer ever opens this FIFO, so a blocking open would never return.
             ASSERT_EQ(::mkfifo((etc / "group").c_str(), 0600), 0);
         },
         AccountErrorKind::Invalid},
        {"group over 4 MiB",
         [](const fs::path& etc) {
             // One byte over the limit. The content is only blank lines, so it is the size that
             // gets refused.
             write_file(etc / "group", std::string(kMaxSystemFileBytes + 1, '\n'));
         },
         AccountErrorKind::Invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Etc etc("root:x:0:0::/root:/bin/sh\n", "root:x:0:\n", "");
        c.spoil(etc.dir.path());
        auto listing = list_accounts(etc.system);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), c.want);
        EXPECT_TRUE(etc.runner.calls().empty());  // ended before lastlog
    }
}

// The full name is only shown: a Latin-1 or control character in it becomes U+FFFD and the
// account is listed, with its groups, as if the text were clean; a blank one is no full name.
TEST(ListAccounts, ShowsAFullNameThatIsNotUtf8WithReplacementCharacters) {
    // The bad bytes stand only in full names and comment lines, places where they may not cost an
    // entry; in a name or a path they would.
    Etc etc(
        "good:x:1000:50:Ren\xe9 M\xfcller,Salle 2:/home/good:/bin/sh\n"
        "tab:x:1001:50:a\tb\x1b[0m:/home/tab:/bin/sh\n"
        "blank:x:1002:50: :/home/blank:/bin/sh\n"
        "# caf\xe9\n",
        "staff:x:50:\nwheel:x:10:good\n", "good:!:1::::::\n# \xe9\n");
    etc.lastlog("");
    auto listing = list_accounts(etc.system);
    ASSERT_TRUE(listing) << listing.error().message();
    // Replacing characters loses no entry, so the listing counts as complete.
    EXPECT_FALSE(listing->truncated);
    const auto& good = user(*listing, "good");
    EXPECT_EQ(good.full_name, "Ren\uFFFD M\uFFFDller");
    EXPECT_EQ(good.groups, (Names{"staff", "wheel"}));
    EXPECT_TRUE(good.locked);
    // The tab and the escape character are replaced one by one, while the printable "[0m" after
    // the escape stays.
    EXPECT_EQ(user(*listing, "tab").full_name, "a\uFFFDb\uFFFD[0m");
    EXPECT_EQ(user(*listing, "blank").full_name, std::nullopt);
    EXPECT_EQ(user(*listing, "blank").groups, (Names{"staff"}));
    // All three users have gid 50 as primary group, so all are members although the group line
    // names none.
    EXPECT_EQ(group(*listing, "staff").members, (Names{"blank", "good", "tab"}));
}

// A database as util-linux's liblastlog2 makes it, written with the sqlite3 tool.
void make_lastlog2(const fs::path& path, const std::string& rows) {
    const auto script = path.string() + ".sql";
    write_file(script,
               "CREATE TABLE IF NOT EXISTS Lastlog2(Name TEXT PRIMARY KEY, Time INTEGER, "
               "TTY TEXT, RemoteHost TEXT, Service TEXT);\n" +
                   rows);
    const auto command = fmt::format("sqlite3 '{}' < '{}'", path.string(), script);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Local times in the tests' texts are UTC.
struct UtcZone {
    // Sets the zone for the whole process and does not restore it. tzset is needed for the C
    // library to take up the changed variable.
    UtcZone() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

TEST(ListAccounts, ReadsLastLoginsFromTheLastlog2DatabaseWhereLastlogIsMissing) {
    // The database is made with the command-line tool, so without it the test is skipped, not
    // failed.
    if (std::system("command -v sqlite3 >/dev/null") != 0) GTEST_SKIP() << "no sqlite3 tool";
    // Must come before the listing, which turns the stored times into local time.
    const UtcZone utc;
    const std::string passwd =
        "root:x:0:0::/root:/bin/sh\n"
        "alice:x:1000:1000::/home/alice:/bin/sh\n"
        "bob:x:1001:1001::/home/bob:/bin/sh\n"
        "carol:x:1002:1002::/home/carol:/bin/sh\n"
        "dave:x:1003:1003::/home/dave:/bin/sh\n";
    Etc etc(passwd, "", "");
    // The rows cover a full entry, an empty host, a time of 0, a missing terminal with a host that
    // is not valid UTF-8, and a name without a passwd line. The cast stores the raw bytes as text,
    // since a plain literal in the script could not show them as clearly. zed must not turn up as
    // a user.
    make_lastlog2(etc.dir / "lastlog2.db",
                  "INSERT INTO Lastlog2 VALUES('root', 1797400000, 'pts/0', '192.0.2.7', 'sshd');\n"
                  "INSERT INTO Lastlog2 VALUES('alice', 1797400000, 'tty1', '', 'login');\n"
                  "INSERT INTO Lastlog2 VALUES('bob', 0, 'pts/1', 'h', 'sshd');\n"
                  "INSERT INTO Lastlog2 VALUES('carol', 1797400000, NULL, "
                  "CAST(x'68e97374' AS TEXT), NULL);\n"
                  "INSERT INTO Lastlog2 VALUES('zed', 1797400000, 'pts/2', 'h', 'sshd');\n");
    // NotFound is the kind that sends the listing to the database.
    etc.lastlog_fails(cmd::CommandErrorKind::NotFound);
    auto listing = list_accounts(etc.system);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_FALSE(listing->truncated);
    // Laid out as lastlog prints it.
    EXPECT_EQ(user(*listing, "root").last_login,
              "pts/0    192.0.2.7                                 Wed Dec 16 05:46:40 +0000 2026");
    EXPECT_EQ(user(*listing, "alice").last_login,
              "tty1                                               Wed Dec 16 05:46:40 +0000 2026");
    EXPECT_EQ(user(*listing, "bob").last_login, std::nullopt);  // time 0: never logged in
    // The missing terminal leaves its column blank so the host keeps its place, and the bad byte
    // in the host becomes U+FFFD.
    EXPECT_EQ(user(*listing, "carol").last_login,
              "         h\uFFFDst                                      Wed Dec 16 05:46:40 +0000 "
              "2026");
    EXPECT_EQ(user(*listing, "dave").last_login, std::nullopt);  // no row
}

// Any trouble with the database leaves the last logins empty and the listing whole; only a
// missing lastlog sends the listing to the database at all.
TEST(ListAccounts, Lastlog2DatabaseThatCannotBeReadLeavesLastLoginsEmpty) {
    if (std::system("command -v sqlite3 >/dev/null") != 0) GTEST_SKIP() << "no sqlite3 tool";
    // Given to each make function, but only the last case stores it.
    const std::string row =
        "INSERT INTO Lastlog2 VALUES('root', 1797400000, 'pts/0', 'h', 'sshd');\n";
    const struct {
        const char* name;
        void (*make)(const fs::path& db, const std::string& row);
        // How lastlog fails in this case, which decides whether the database is looked at.
        cmd::CommandErrorKind lastlog;
    } cases[] = {
        {"no database", [](const fs::path&, const std::string&) {},
         cmd::CommandErrorKind::NotFound},
        {"not a database", [](const fs::path& db, const std::string&) { write_file(db, "x"); },
         cmd::CommandErrorKind::NotFound},
        {"another table",
         [](const fs::path& db, const std::string&) {
             // A valid database without the expected table, so the failure comes from the query
             // and not from opening the file.
             write_file(db.string() + ".sql", "CREATE TABLE Other(Name TEXT);\n");
             ASSERT_EQ(std::system(fmt::format("sqlite3 '{0}' < '{0}.sql'", db.string()).c_str()),
                       0);
         },
         cmd::CommandErrorKind::NotFound},
        {"a directory", [](const fs::path& db, const std::string&) { fs::create_directory(db); },
         cmd::CommandErrorKind::NotFound},
        {"lastlog there but failing",
         [](const fs::path& db, const std::string& r) { make_lastlog2(db, r); },
         cmd::CommandErrorKind::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Etc etc("root:x:0:0::/root:/bin/sh\n", "", "");
        c.make(etc.dir / "lastlog2.db", row);
        // Has to be set before the listing, which asks lastlog first.
        etc.lastlog_fails(c.lastlog);
        auto listing = list_accounts(etc.system);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(user(*listing, "root").last_login, std::nullopt);
    }
}

// A writer holding the database locked is not waited for.
TEST(ListAccounts, Lastlog2DatabaseLockedIsNotWaitedFor) {
    if (std::system("command -v sqlite3 >/dev/null") != 0) GTEST_SKIP() << "no sqlite3 tool";
    Etc etc("root:x:0:0::/root:/bin/sh\n", "", "");
    const auto path = etc.dir / "lastlog2.db";
    make_lastlog2(path, "INSERT INTO Lastlog2 VALUES('root', 1797400000, 'pts/0', 'h', 'sshd');\n");
    // Shows that the database can be read before the lock, so the empty result below is due to the
    // lock and not to a bad file.
    EXPECT_TRUE(read_lastlog2(path).contains("root"));
    SQLite::Database writer(path, SQLite::OPEN_READWRITE);
    // An exclusive transaction keeps other connections from reading as well as writing in SQLite's
    // default journal mode.
    writer.exec("BEGIN EXCLUSIVE");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(read_lastlog2(path).empty());
    // Far more than a read that does not wait needs, so a slow machine does not fail the test, yet
    // short enough to notice a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    writer.exec("ROLLBACK");
}

TEST(ListAccounts, CutsEachListAtItsLimitInSortedOrder) {
    std::string passwd;
    std::string group;
    // Written in reverse so that the kept part is decided by the sort, not by file order.
    for (int i = 4096; i >= 0; --i) {
        // The number is padded to five digits so that byte order is also numeric order; without it
        // u10 would sort before u9.
        passwd += fmt::format("u{:05}:x:{}:{}::/nonexistent:/bin/sh\n", i, 10000 + i, 10000 + i);
    }
    // Gids 20000 to 20009 match no user's primary gid (10000 to 14096), so the groups stay without
    // members.
    for (int i = 0; i < 10; ++i) group += fmt::format("g{}:x:{}:\n", i, 20000 + i);
    Etc etc(passwd, group, "");
    etc.lastlog("");
    auto listing = list_accounts(etc.system);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->users.size(), kMaxListedUsers);
    EXPECT_EQ(listing->users.front().username, "u00000");
    // The list runs from u00000 to u04095, and u04096, first in the file, is the one dropped.
    // Cutting before sorting would have kept it.
    EXPECT_EQ(listing->users.back().username, "u04095");
    EXPECT_TRUE(listing->truncated);
    // Each list has its own limit: cutting the users takes nothing from the groups.
    EXPECT_EQ(listing->groups.size(), 10U);
}

// A key file that is refused or missing costs only the count: the user stays listed with 0 and the
// listing succeeds.
TEST(ListAccounts, CountsEachUsersKeysAndZeroWhenTheyCannotBeRead) {
    test_support::TempDir homes;
    const auto uid = ::getuid();
    // Makes a home with an empty .ssh and returns its path; what goes into .ssh is up to the
    // caller.
    auto home = [&](const std::string& name) {
        fs::create_directories(homes / name / ".ssh");
        return (homes / name).string();
    };
    const auto two = home("two");
    // Four lines, of which the blank one and the comment do not count.
    write_file(fs::path(two) / ".ssh/authorized_keys",
               "ssh-ed25519 AAAA a\n\n# comment\nssh-rsa BBBB b\n");
    const auto linked = home("linked");
    write_file(homes / "elsewhere", "ssh-ed25519 AAAA a\n");
    // The target holds a good key, so a count of 1 would mean the link had been followed.
    fs::create_symlink(homes / "elsewhere", fs::path(linked) / ".ssh/authorized_keys");
    const auto big = home("big");
    // 2 MiB and one byte, that is 2097153 bytes, just over what the key reader accepts.
    write_file(fs::path(big) / ".ssh/authorized_keys", std::string((2U << 20) + 1, '#'));
    const auto none = home("none");

    std::string passwd;
    for (const auto& [name, path] : {std::pair{"two", two},
                                     {"linked", linked},
                                     {"big", big},
                                     {"none", none},
                                     {"nohome", (homes / "absent").string()}}) {
        // Every entry has the uid running the test, the owner of the files made above, so
        // ownership is not what makes a count 0.
        passwd += fmt::format("{}:x:{}:{}::{}:/bin/sh\n", name, uid, uid, path);
    }
    Etc etc(passwd, "", "");
    etc.lastlog("");
    auto listing = list_accounts(etc.system);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(user(*listing, "two").authorized_key_count, 2);
    EXPECT_EQ(user(*listing, "linked").authorized_key_count, 0);
    EXPECT_EQ(user(*listing, "big").authorized_key_count, 0);
    EXPECT_EQ(user(*listing, "none").authorized_key_count, 0);
    EXPECT_EQ(user(*listing, "nohome").authorized_key_count, 0);
}

TEST(FindPasswdEntry, FirstEntryOfTheNameByteForByte) {
    // The malformed first line must be passed over, not end the search. The second alice has other
    // ids and another home, so the checks tell which entry was taken.
    Etc etc(
        "bad line\n"
        "alice:x:1000:1001::/home/alice:/bin/bash\n"
        "alice:x:2000:2001::/other:/bin/bash\n"
        "Bob:x:3000:3000::/home/Bob:/bin/sh\n",
        "", "");
    auto alice = find_passwd_entry(etc.system, "alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->home, "/home/alice");
    EXPECT_EQ(alice->uid, 1000U);
    EXPECT_EQ(alice->gid, 1001U);
    // A name that breaks the user-name rule is still looked up.
    EXPECT_TRUE(find_passwd_entry(etc.system, "Bob"));
    // Names are compared with their case, so bob does not find Bob.
    EXPECT_EQ(find_passwd_entry(etc.system, "bob").error().kind(), AccountErrorKind::NotFound);
    // The beginning of a name is not a match either.
    EXPECT_EQ(find_passwd_entry(etc.system, "alic").error().kind(), AccountErrorKind::NotFound);

    fs::remove(etc.dir / "passwd");
    // An unreadable file is told apart from a name that is not in it: Io here, NotFound above.
    EXPECT_EQ(find_passwd_entry(etc.system, "alice").error().kind(), AccountErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::accounts
