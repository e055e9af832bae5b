/*
 * Checks reading, counting and replacing a user's authorized_keys file on real files below a
 * temporary home. Reading treats what is absent as no keys and refuses links to existing targets,
 * special files and oversized files. Replacing is stricter: it needs the home, makes .ssh when
 * missing, and renames a complete new file into place, so a failure leaves neither half-written
 * keys nor a temporary file. Home supplies the paths, the ids and a fake runner whose record shows
 * which paths were relabelled.
 */
#include "core/accounts/authorized_keys.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::accounts {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using Keys = std::vector<std::string>;

// A string_view, so the tests turn it into a std::string before joining it to other text or
// putting it in a list.
constexpr std::string_view kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 a@b";

// A home directory of the test's own user (root in CI: owners are then root's, which the rules
// accept like the user's).
struct Home {
    test_support::TempDir dir;
    // Each path is built from the one before it, so the declaration order matters.
    fs::path home = dir / "home";
    fs::path ssh = home / ".ssh";
    fs::path keys = ssh / "authorized_keys";
    // The ids of the process running the test: files it creates belong to them, and handing a file
    // to them needs no special rights.
    std::uint32_t uid = ::getuid();
    std::uint32_t gid = ::getgid();
    // restorecon counts as missing unless a test installs it.
    mutable test_support::FakeRunner runner;

    // Makes the home but no .ssh, so each test decides what stands there.
    Home() {
        fs::create_directory(home);
        runner.set_installed(command::Tool::Restorecon, false);
    }
    Result<Keys> read() const { return read_user_authorized_keys(home.string(), uid); }
    // const, because the arrange functions and loops work with a const Home; runner is mutable for
    // this reason, as a replacement may record calls in it.
    Result<> replace(const Keys& lines) const {
        return replace_user_authorized_keys(home.string(), uid, gid, lines, runner);
    }
    // The paths restorecon was run on, in order.
    std::vector<std::string> relabelled() const {
        std::vector<std::string> paths;
        for (const auto& call : runner.calls()) {
            EXPECT_EQ(call.tool, command::Tool::Restorecon);
            EXPECT_GE(call.output_file, 0);  // its streams on the null device
            // A call of any other shape is left out of the result, so the comparison with the
            // expected paths then comes up short.
            if (call.args.size() == 2 && call.args[0] == "-F") paths.push_back(call.args[1]);
        }
        return paths;
    }
    // Names in .ssh other than the key file: a replacement leaves no temporary file behind.
    std::vector<std::string> strays() const {
        std::vector<std::string> out;
        // No .ssh, or something other than a directory there, counts as no strays; iterating over
        // it would throw.
        if (!fs::is_directory(ssh)) return out;
        for (const auto& entry : fs::directory_iterator(ssh)) {
            if (entry.path().filename() != "authorized_keys") {
                out.push_back(entry.path().filename().string());
            }
        }
        return out;
    }
};

// The number stands in both the key and its comment, so lines lost or out of order are noticed: a
// count of 2 gives "ssh-ed25519 AAAA0 k0" and "ssh-ed25519 AAAA1 k1".
Keys numbered_keys(int count) {
    Keys keys;
    for (int i = 0; i < count; ++i) keys.push_back(fmt::format("ssh-ed25519 AAAA{} k{}", i, i));
    return keys;
}

// The inverse of reading: one key per line, the last one ended by a line feed too.
std::string lines_of(const Keys& keys) {
    std::string text;
    for (const auto& key : keys) text += key + "\n";
    return text;
}

TEST(ReadUserAuthorizedKeys, WhatStandsInTheKeyPath) {
    // Each case arranges .ssh and its key file; `want` is the keys or the error kind.
    const struct {
        const char* name;
        // Called on a Home whose home directory exists and whose .ssh does not.
        std::function<void(const Home&)> arrange;
        std::variant<Keys, AccountErrorKind> want;
    } cases[] = {
        {"no .ssh", [](const Home&) {}, Keys{}},
        {"no key file", [](const Home& h) { fs::create_directory(h.ssh); }, Keys{}},
        {"CRLF lines, blank and comment lines",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             // The carriage returns and the leading spaces of the last key are dropped, the blank
             // and comment lines skipped, which leaves two keys.
             write_file(h.keys, "ssh-ed25519 AAAA a\r\n\r\n# c\r\n  ssh-rsa BBBB b\r\n");
         },
         Keys{"ssh-ed25519 AAAA a", "ssh-rsa BBBB b"}},
        {"129 keys are all read (the bound is the answer's rule)",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             // One more key than a request may carry, yet the reader returns them all.
             write_file(h.keys, lines_of(numbered_keys(129)));
         },
         numbered_keys(129)},
        {"key file a link to a regular file",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             // The target is an ordinary file with a good key, so it is the link that gets
             // refused.
             write_file(h.dir / "other", std::string(kKey) + "\n");
             fs::create_symlink(h.dir / "other", h.keys);
         },
         AccountErrorKind::Invalid},
        {"key file a dangling link",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             // A link that leads nowhere looks like a missing file to the reader and gives no
             // keys, unlike the link to an existing file above.
             fs::create_symlink(h.dir / "nothing", h.keys);
         },
         Keys{}},
        {"key file a FIFO (not waited on)",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             // A plain blocking open of a FIFO for reading waits until a writer comes, so a reader
             // without care would hang the test here. The fatal assertion is allowed because the
             // lambda returns void.
             ASSERT_EQ(::mkfifo(h.keys.c_str(), 0600), 0);
         },
         AccountErrorKind::Invalid},
        {"key file a directory", [](const Home& h) { fs::create_directories(h.keys); },
         AccountErrorKind::Invalid},
        {"key file of 2 MiB and one byte",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             // One byte over the limit. The bytes are all '#', so were the size not checked, the
             // file would read as one comment line and give no keys instead of an error.
             write_file(h.keys, std::string(kMaxAuthorizedKeysFileBytes + 1, '#'));
         },
         AccountErrorKind::Invalid},
        {"key file of exactly 2 MiB",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             // The limit itself is still accepted; the single long comment line holds no key.
             write_file(h.keys, std::string(kMaxAuthorizedKeysFileBytes, '#'));
         },
         Keys{}},
        {"key file not UTF-8",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             // Bad encoding is Io, while a wrong file type or size is Invalid.
             write_file(h.keys, "ssh-rsa \xff\n");
         },
         AccountErrorKind::Io},
        {".ssh a link to a directory with keys",
         [](const Home& h) {
             fs::create_directory(h.dir / "elsewhere");
             // The directory behind the link holds a readable key, so returning it would mean that
             // the link had been followed.
             write_file(h.dir / "elsewhere/authorized_keys", std::string(kKey) + "\n");
             fs::create_directory_symlink(h.dir / "elsewhere", h.ssh);
         },
         AccountErrorKind::Invalid},
        {".ssh a dangling link",
         [](const Home& h) { fs::create_directory_symlink(h.dir / "nothing", h.ssh); }, Keys{}},
        {".ssh a regular file", [](const Home& h) { write_file(h.ssh, "x"); }, Keys{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        c.arrange(h);
        auto keys = h.read();
        // get_if gives null when the case expects an error, which selects the other branch.
        if (const auto* want = std::get_if<Keys>(&c.want)) {
            ASSERT_TRUE(keys) << keys.error().message();
            EXPECT_EQ(*keys, *want);
        } else {
            ASSERT_FALSE(keys);
            EXPECT_EQ(keys.error().kind(), std::get<AccountErrorKind>(c.want));
        }
        // The listing's count: the keys' number, or 0 whatever went wrong.
        EXPECT_EQ(count_user_authorized_keys(h.home.string(), h.uid), keys ? keys->size() : 0U);
    }
}

// Reading takes a missing home for a user without keys; replacing keys there is an error, as
// MissingHomeIsAnIoError shows.
TEST(ReadUserAuthorizedKeys, MissingHomeGivesNoKeys) {
    Home h;
    auto keys = read_user_authorized_keys((h.dir / "absent").string(), h.uid);
    ASSERT_TRUE(keys);
    EXPECT_TRUE(keys->empty());
}

// The lower-level reader takes the path of the file itself. It reports a missing file as Io, where
// read_user_authorized_keys answers with an empty list.
TEST(ReadAuthorizedKeysFile, RefusesALinkAndReportsAMissingFile) {
    Home h;
    fs::create_directory(h.ssh);
    write_file(h.keys, std::string(kKey) + "\n");
    // The link lies outside .ssh and points to the file just read well, so only the link can be
    // the cause of the refusal.
    fs::create_symlink(h.keys, h.dir / "link");
    EXPECT_EQ(read_authorized_keys_file(h.keys).value(), Keys{std::string(kKey)});
    EXPECT_EQ(read_authorized_keys_file(h.dir / "link").error().kind(), AccountErrorKind::Invalid);
    EXPECT_EQ(read_authorized_keys_file(h.dir / "absent").error().kind(), AccountErrorKind::Io);
}

TEST(ReplaceUserAuthorizedKeys, MakesAMissingSshDirectoryAndWritesOneKeyPerLine) {
    Home h;
    ::umask(022);
    ASSERT_TRUE(h.replace({std::string(kKey), "ssh-rsa BBBB b"}));
    struct stat ssh {};
    // lstat does not follow links, so the modes and owners checked are those of the entries
    // themselves.
    ASSERT_EQ(::lstat(h.ssh.c_str(), &ssh), 0);
    // The umask is 022 here, under which a directory made with the usual 0777 would end as 0755
    // and a file made with 0666 as 0644. Modes 0700 and 0600 must therefore come from the code
    // under test.
    EXPECT_EQ(ssh.st_mode & 07777, 0700U);
    EXPECT_EQ(ssh.st_uid, h.uid);
    struct stat keys {};
    ASSERT_EQ(::lstat(h.keys.c_str(), &keys), 0);
    EXPECT_TRUE(S_ISREG(keys.st_mode));
    EXPECT_EQ(keys.st_mode & 07777, 0600U);
    EXPECT_EQ(keys.st_uid, h.uid);
    EXPECT_EQ(read_file(h.keys), std::string(kKey) + "\nssh-rsa BBBB b\n");
    EXPECT_TRUE(h.strays().empty());

    // Replaced whole; an empty list empties the file.
    ASSERT_TRUE(h.replace({}));
    // An empty list does not delete the file: it stays, with nothing in it.
    EXPECT_EQ(read_file(h.keys), "");
    EXPECT_TRUE(h.strays().empty());
}

TEST(ReplaceUserAuthorizedKeys, KeepsTheModeOfAnExistingSshDirectory) {
    Home h;
    fs::create_directory(h.ssh);
    ::chmod(h.ssh.c_str(), 0755);
    write_file(h.keys, "old\n");
    ASSERT_TRUE(h.replace({std::string(kKey)}));
    struct stat ssh {};
    ASSERT_EQ(::stat(h.ssh.c_str(), &ssh), 0);
    // Only a .ssh made by the replacement gets 0700; one the user already has keeps his choice.
    EXPECT_EQ(ssh.st_mode & 07777, 0755U);
    EXPECT_EQ(read_file(h.keys), std::string(kKey) + "\n");
}

// Writing is stricter than reading: a dangling .ssh link or a regular file in its place reads as
// no keys but is refused here.
TEST(ReplaceUserAuthorizedKeys, RefusesLinksAndWritesNothing) {
    const struct {
        const char* name;
        std::function<void(const Home&)> arrange;
        AccountErrorKind want;
    } cases[] = {
        {".ssh a link to another directory",
         [](const Home& h) {
             fs::create_directory(h.dir / "elsewhere");
             fs::create_directory_symlink(h.dir / "elsewhere", h.ssh);
         },
         AccountErrorKind::Invalid},
        {".ssh a dangling link",
         [](const Home& h) { fs::create_directory_symlink(h.dir / "elsewhere", h.ssh); },
         AccountErrorKind::Invalid},
        {".ssh a regular file", [](const Home& h) { write_file(h.ssh, "x"); },
         AccountErrorKind::Invalid},
        {"key file a link",
         [](const Home& h) {
             fs::create_directory(h.ssh);
             fs::create_directory(h.dir / "elsewhere");
             // The content lets the check below see whether anything was written through the link.
             write_file(h.dir / "elsewhere/target", "keep\n");
             fs::create_symlink(h.dir / "elsewhere/target", h.keys);
         },
         AccountErrorKind::Invalid},
        {"key file a directory (the rename fails)",
         [](const Home& h) { fs::create_directories(h.keys); }, AccountErrorKind::Io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Home h;
        c.arrange(h);
        auto replaced = h.replace({std::string(kKey)});
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().kind(), c.want);
        // Nothing was written in the other directory, and no temporary file stays behind.
        if (fs::exists(h.dir / "elsewhere")) {
            std::vector<std::string> there;
            for (const auto& e : fs::directory_iterator(h.dir / "elsewhere")) {
                there.push_back(e.path().filename().string());
            }
            // The only entry a case puts there itself is target.
            EXPECT_LE(there.size(), 1U);
            if (fs::exists(h.dir / "elsewhere/target")) {
                EXPECT_EQ(read_file(h.dir / "elsewhere/target"), "keep\n");
            }
        }
        // symlink_status does not follow links, so strays are looked for only when .ssh is a real
        // directory. This covers the failed rename, after which the temporary file must be gone.
        if (fs::is_directory(fs::symlink_status(h.ssh))) {
            EXPECT_TRUE(h.strays().empty());
        }
    }
}

// The labels sshd needs on an enforcing SELinux machine: a .ssh made here and every key file
// renamed into place get restorecon, when it is installed.
TEST(ReplaceUserAuthorizedKeys, RelabelsWhatItMakesAndReplaces) {
    Home h;
    h.runner.set_installed(command::Tool::Restorecon, true);
    // Both relabelling calls need an answer, each with -F and the path as arguments.
    for (const auto& path : {h.ssh, h.keys}) {
        h.runner.on(command::Tool::Restorecon, {"-F", path.string()}, command::Output{});
    }
    ASSERT_TRUE(h.replace({std::string(kKey)}));
    // The first replacement also makes .ssh, and the directory is relabelled before the key file.
    EXPECT_EQ(h.relabelled(), (std::vector<std::string>{h.ssh.string(), h.keys.string()}));
    ASSERT_TRUE(h.replace({}));
    ASSERT_TRUE(h.replace({std::string(kKey)}));
    // The record adds up over the three replacements: two calls from the first, then one each from
    // the others, because .ssh already exists by then.
    EXPECT_EQ(h.relabelled(), (std::vector<std::string>{h.ssh.string(), h.keys.string(),
                                                        h.keys.string(), h.keys.string()}));

    // A replacement that fails at the rename relabels nothing: nothing was made or renamed.
    Home failing;
    failing.runner.set_installed(command::Tool::Restorecon, true);
    // A directory in the place of the key file makes the rename fail, since a file cannot replace
    // a directory.
    fs::create_directories(failing.keys);
    ASSERT_FALSE(failing.replace({std::string(kKey)}));
    EXPECT_TRUE(failing.runner.calls().empty());

    // Without the tool nothing runs, and the keys are written all the same.
    Home plain;
    // Home's constructor marks restorecon as not installed, so nothing has to be set here.
    ASSERT_TRUE(plain.replace({std::string(kKey)}));
    EXPECT_TRUE(plain.runner.calls().empty());
    EXPECT_EQ(read_file(plain.keys), std::string(kKey) + "\n");
}

TEST(ReplaceUserAuthorizedKeys, MissingHomeIsAnIoError) {
    Home h;
    // The key list is empty, so not even a request without keys succeeds when the home is missing,
    // and the home is not created.
    auto replaced =
        replace_user_authorized_keys((h.dir / "absent").string(), h.uid, h.gid, {}, h.runner);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().kind(), AccountErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::accounts
