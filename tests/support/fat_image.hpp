#pragma once

// A vfat image for the tests of uploads onto file systems with fixed owners and modes, as a stick
// or a card often is. The kernel's vfat mounts it where the kernel has one; elsewhere fusefat
// mounts the same image, which in addition has no chmod or chown at all, no hard links and no
// rename that refuses to replace, and breaks a file written at an offset in a later open (so an
// upload through it is kept to one chunk).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::test_support {

class FatImage {
public:
    explicit FatImage(std::filesystem::path image) : image_(std::move(image)) {}

    // Why no vfat can be mounted here by root, for GTEST_SKIP; nothing when one can.
    static std::optional<std::string> unavailable();
    // Why no account but root can mount the image here (through fusefat and the setuid
    // fusermount), for GTEST_SKIP; nothing when one can.
    static std::optional<std::string> unavailable_to_users();

    // A 16 MiB image with an empty vfat on it.
    bool make() const;

    // In a mount namespace of this process's own, as root: mounts the image at `at` with
    // umask=000 (every file root's and 0777) for every account. Through fusefat, the file
    // system's process ends with this process.
    bool mount(const std::filesystem::path& at) const;

    // In a mount namespace of this process's own, as root: the account `uid` mounts the image at
    // `at` (made its own) through fusefat and the setuid fusermount, without allow_other or
    // allow_root, so that no other account, root included, may look into it. Where /dev/fuse is
    // not open to every account, a node that is replaces it in this namespace first. The file
    // system's process ends with this process.
    bool mount_as(uid_t uid, gid_t gid, const std::filesystem::path& at) const;

    // After the namespace ended: whether fusefat, where it ran, has ended too.
    bool unmounted() const;

private:
    bool run_fusefat(const std::filesystem::path& at, const char* options,
                     std::optional<std::pair<uid_t, gid_t>> as) const;
    std::filesystem::path pid_file() const { return image_.string() + ".pid"; }

    std::filesystem::path image_;
};

}  // namespace quorvane::test_support
