#include "core/files/resolve.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "tree.hpp"

namespace quorvane::files {
namespace {

using test_support::in_child;
using test_support::Tree;
using test_support::write_text;

// Procfs is known by its type, not by its name: a second procfs mounted elsewhere and a bind of
// one process's directory hold the same magic links, refused by both walks; the ordinary
// files and links of that procfs still open. The mounts live in a child's private namespace.
TEST(MagicLinksAsRoot, AProcfsUnderAnotherNameIsKnownByItsType) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: mounts a procfs in a private namespace";
    Tree tree;
    tree.directory("dir");
    tree.file("dir/file", "contents");
    tree.directory("other-proc");
    tree.directory("one-process");
    const std::string out = in_child([&](int fd) {
        if (::unshare(CLONE_NEWNS) != 0) return 10;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 11;
        if (::mount("proc", tree.at("other-proc").c_str(), "proc", 0, nullptr) != 0) return 12;
        const auto own = fmt::format("/proc/{}", ::getpid());
        if (::mount(own.c_str(), tree.at("one-process").c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return 13;
        }
        const std::string paths[] = {
            tree.at("other-proc/self/root") + tree.at("dir/file"),
            tree.at("other-proc/thread-self/cwd/"),
            tree.at("one-process/root") + tree.at("dir"),
            tree.at("one-process/cwd"),
            tree.at("other-proc/self/status"),
            tree.at("other-proc/mounts"),
            tree.at("one-process/status"),
        };
        for (const auto walk : {LinkWalk::Kernel, LinkWalk::Components}) {
            for (const auto& path : paths) {
                auto opened = open_without_magic_links(AT_FDCWD, path.c_str(), 0, walk);
                write_text(fd, opened ? "opened " : std::string(opened.error().name()) + " ");
            }
            write_text(fd, "| ");
        }
        return 0;
    });
    const std::string walk = "Protected Protected Protected Protected opened opened opened | ";
    EXPECT_EQ(out, "0:" + walk + walk);
}

}  // namespace
}  // namespace quorvane::files
