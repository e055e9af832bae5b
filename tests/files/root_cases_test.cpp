#include "core/files/operations.hpp"
#include "core/files/uploads.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tree.hpp"

namespace quorvane::files {
namespace {

using test_support::in_child;
using test_support::Tree;
using test_support::write_text;

constexpr uid_t kNobody = 65534;

std::string kind_name(const FileError& error) {
    return std::string(describe(error.kind()).name);
}

// A bind mount of the state directory elsewhere has the same device and inode: every operation
// through it is refused, and the state directory is unchanged. The mount lives in a private
// namespace of a child, so the test process and the rest of the system never see it.
TEST(ProtectionAsRoot, BindMountOfTheStateDirectoryIsStillProtected) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Tree tree;
    tree.directory("state/sub");
    tree.file("state/credentials.json", "secret", 0600);
    tree.directory("work/mount");
    tree.file("work/outside", "x");
    const auto protection = test_support::must(Protection::of(tree.root() / "state"));
    const std::string out = in_child([&](int fd) {
        if (::unshare(CLONE_NEWNS) != 0) return 10;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
        if (::mount(tree.at("state").c_str(), tree.at("work/mount").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            return 12;
        }
        const std::string base = tree.at("work/mount");
        const std::string inner = base + "/credentials.json";
        UploadTable table;
        const std::function<FileError()> operations[] = {
            [&] { return list_directory(base, protection).error(); },
            [&] { return list_directory(base + "/sub", protection).error(); },
            [&] { return read_chunk(inner, 0, protection).error(); },
            [&] { return create_directory(base + "/new", false, protection).error(); },
            [&] { return create_directory(base + "/sub/x", true, protection).error(); },
            [&] { return move_entry(inner, tree.at("work/stolen"), protection).error(); },
            [&] { return move_entry(tree.at("work/outside"), inner + "2", protection).error(); },
            [&] { return delete_entry(inner, false, protection).error(); },
            [&] { return delete_entry(base + "/sub", true, protection).error(); },
            // The tree holding the mount: its removal stops at the mount.
            [&] { return delete_entry(tree.at("work"), true, protection).error(); },
            [&] {
                return start_upload(table, base::Uuid::new_v4(), inner, 1, true, protection)
                    .error();
            },
        };
        for (const auto& operation : operations) write_text(fd, kind_name(operation()) + " ");
        return 0;
    });
    std::string want = "0:";
    for (int i = 0; i < 11; ++i) want += "Protected ";
    EXPECT_EQ(out, want);
    EXPECT_EQ(test_support::read_file(tree.root() / "state/credentials.json"), "secret");
    EXPECT_TRUE(tree.exists("state/sub"));
    EXPECT_FALSE(tree.exists("state/new"));
    EXPECT_FALSE(tree.exists("state/sub/x"));
}

// Run as root, a replaced file keeps its owner and group as well as its mode.
TEST(UploadsAsRoot, ReplacedFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Tree tree;
    tree.file("target", "old", 0640);
    ASSERT_EQ(::chown(tree.at("target").c_str(), 4321, 4322), 0);
    UploadTable table;
    const auto owner = base::Uuid::new_v4();
    const auto id = start_upload(table, owner, tree.at("target"), 3, true, Protection::none());
    ASSERT_TRUE(id);
    const std::vector<std::uint8_t> data = {'n', 'e', 'w'};
    ASSERT_TRUE(write_upload_chunk(table, owner, *id, 0, data));
    ASSERT_TRUE(finish_upload(table, owner, *id));
    struct stat status {};
    ASSERT_EQ(::stat(tree.at("target").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4321u);
    EXPECT_EQ(status.st_gid, 4322u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(test_support::read_file(tree.root() / "target"), "new");
}

// A process without access gets the system's refusal as a permission error: EACCES for a file
// it may not read, EPERM for another's file in a sticky directory.
TEST(PermissionAsAnotherAccount, RefusalsArePermissionErrors) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Tree tree;
    tree.file("private", "secret", 0600);
    tree.directory("sticky");
    ASSERT_EQ(::chmod(tree.at("sticky").c_str(), 01777), 0);
    tree.file("sticky/roots", "x", 0644);
    tree.directory("closed");
    ASSERT_EQ(::chmod(tree.at("closed").c_str(), 0700), 0);
    const std::string out = in_child([&](int fd) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 10;
        const auto none = Protection::none();
        const FileError errors[] = {
            read_chunk(tree.at("private"), 0, none).error(),
            delete_entry(tree.at("sticky/roots"), false, none).error(),
            list_directory(tree.at("closed"), none).error(),
            create_directory(tree.at("closed/x"), false, none).error(),
        };
        for (const auto& e : errors) {
            const bool permission = io_kind(e) == base::IoKind::PermissionDenied;
            write_text(fd, kind_name(e) + (permission ? "/permission " : "/other "));
        }
        return 0;
    });
    EXPECT_EQ(out, "0:Io/permission Io/permission Io/permission Io/permission ");
    EXPECT_TRUE(tree.exists("sticky/roots"));
}

// A tree mounted read-only (as the service's unit makes /usr, /etc and /home for the daemon)
// refuses every change with EROFS, which is a permission error like any other refusal, not a
// passing fault. The mount lives in a private namespace of a child.
TEST(PermissionOnAReadOnlyMount, ChangesAreRefusedAsPermissionErrors) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Tree tree;
    tree.directory("ro/dir");
    tree.file("ro/file", "old");
    tree.file("ro/dir/inner", "x");
    const std::string out = in_child([&](int fd) {
        if (::unshare(CLONE_NEWNS) != 0) return 10;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
        const std::string ro = tree.at("ro");
        if (::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return 12;
        }
        const auto none = Protection::none();
        UploadTable table;
        const auto owner = base::Uuid::new_v4();
        const std::function<FileError()> operations[] = {
            [&] { return create_directory(tree.at("ro/new"), false, none).error(); },
            [&] { return create_directory(tree.at("ro/a/b"), true, none).error(); },
            [&] { return move_entry(tree.at("ro/file"), tree.at("ro/moved"), none).error(); },
            [&] { return delete_entry(tree.at("ro/file"), false, none).error(); },
            [&] { return delete_entry(tree.at("ro/dir"), true, none).error(); },
            [&] {
                auto id = start_upload(table, owner, tree.at("ro/file"), 1, true, none);
                if (!id) return id.error();
                return finish_upload(table, owner, *id).error();
            },
        };
        for (const auto& operation : operations) {
            const auto e = operation();
            const bool permission = io_kind(e) == base::IoKind::PermissionDenied;
            write_text(fd, kind_name(e) + (permission ? "/permission " : "/other "));
        }
        return 0;
    });
    std::string want = "0:";
    for (int i = 0; i < 6; ++i) want += "Io/permission ";
    EXPECT_EQ(out, want);
    EXPECT_EQ(test_support::read_file(tree.root() / "ro/file"), "old");
    EXPECT_TRUE(tree.exists("ro/dir/inner"));
}

}  // namespace
}  // namespace quorvane::files
