/*
 * Builds a vfat image and mounts it, through the kernel's driver where /proc/filesystems lists one
 * and otherwise through a forked fusefat process. make() must come before a mount, and both mount
 * calls create the mount point themselves. The fusefat path leaves the child's pid in a file
 * beside the image, which unmounted() later reads to see whether that process has ended.
 */
#include "support/fat_image.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::test_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFusefat = "/usr/bin/fusefat";
constexpr const char* kFusermount = "/usr/bin/fusermount";
constexpr long kFuseMagic = 0x65735546;

std::string mkfs() {
    for (const char* path : {"/usr/sbin/mkfs.vfat", "/sbin/mkfs.vfat"}) {
        if (fs::exists(path)) return path;
    }
    return {};
}

bool kernel_has_vfat() {
    std::ifstream filesystems("/proc/filesystems");
    for (std::string line; std::getline(filesystems, line);) {
        // Lines read "nodev", a tab and the name, or just a tab and the name. Matching the tab too
        // keeps out a longer name that merely ends in vfat.
        if (line.ends_with("\tvfat")) return true;
    }
    return false;
}

// /dev/fuse open to every account in this namespace: a node of the same device, 0666, beside
// the image, bound over it.
bool open_fuse_device(const fs::path& beside) {
    struct stat device {};
    if (::stat("/dev/fuse", &device) != 0) return false;
    if ((device.st_mode & 0666) == 0666) return true;
    const fs::path node = beside / "fuse";
    // mknod cuts the mode by the umask, so chmod sets 0666 again. A node already at this path
    // makes mknod fail, and the result is false.
    if (::mknod(node.c_str(), S_IFCHR | 0666, device.st_rdev) != 0 ||
        ::chmod(node.c_str(), 0666) != 0) {
        return false;
    }
    return ::mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

std::optional<std::string> FatImage::unavailable() {
    if (mkfs().empty()) return "no mkfs.vfat (dosfstools)";
    if (kernel_has_vfat()) return std::nullopt;
    if (!fs::exists(kFusefat) || !fs::exists("/dev/fuse")) {
        return "neither the kernel's vfat nor fusefat with /dev/fuse";
    }
    return std::nullopt;
}

std::optional<std::string> FatImage::unavailable_to_users() {
    if (mkfs().empty()) return "no mkfs.vfat (dosfstools)";
    if (!fs::exists(kFusefat) || !fs::exists("/dev/fuse")) return "no fusefat with /dev/fuse";
    struct stat helper {};
    // An ordinary account may not call mount itself, so fusermount has to be owned by root and
    // carry the setuid bit.
    if (::stat(kFusermount, &helper) != 0 || helper.st_uid != 0 ||
        (helper.st_mode & S_ISUID) == 0) {
        return "no setuid fusermount";
    }
    return std::nullopt;
}

bool FatImage::make() const {
    // resize_file needs an existing file, so an empty one is made first; this also drops the
    // contents of an earlier image. 16 << 20 is 16777216 bytes, added as a hole.
    std::ofstream(image_).close();
    fs::resize_file(image_, 16 << 20);
    return std::system(fmt::format("{} {} >/dev/null 2>&1", mkfs(), image_.string()).c_str()) == 0;
}

bool FatImage::mount(const fs::path& at) const {
    fs::create_directory(at);
    if (kernel_has_vfat()) {
        return std::system(fmt::format("mount -t vfat -o loop,umask=000 {} {}", image_.string(),
                                       at.string())
                               .c_str()) == 0;
    }
    return run_fusefat(at, "rw+,umask=000,allow_other", std::nullopt);
}

bool FatImage::mount_as(uid_t uid, gid_t gid, const fs::path& at) const {
    fs::create_directory(at);
    // The account needs write access to the image for rw+ and to the directory for fusermount to
    // accept it as a mount point.
    if (::chown(at.c_str(), uid, gid) != 0 || ::chown(image_.c_str(), uid, gid) != 0 ||
        !open_fuse_device(image_.parent_path())) {
        return false;
    }
    return run_fusefat(at, "rw+", std::make_pair(uid, gid));
}

bool FatImage::run_fusefat(const fs::path& at, const char* options,
                           std::optional<std::pair<uid_t, gid_t>> as) const {
    // Taken before the fork, so the child can tell whether its parent is still the same process.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups or gid.
        if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->second) != 0 ||
                   ::setuid(as->first) != 0)) {
            ::_exit(126);
        }
        // After the change of account, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect sends no signal, so the child would outlive
        // it; a changed parent pid reveals that case.
        if (::getppid() != parent) ::_exit(1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(kFusefat, kFusefat, "-f", "-o", options, image_.c_str(), at.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // With -f fusefat stays in the foreground, so the child's pid is that of the file system's
    // process. A file lets unmounted() find it from another process too.
    write_file(pid_file(), std::to_string(child));
    // A FUSE mount answers statfs with its type to every account, even one it lets in nowhere.
    return eventually(
        [&] {
            struct statfs mounted {};
            return ::statfs(at.c_str(), &mounted) == 0 && mounted.f_type == kFuseMagic;
        },
        std::chrono::seconds(20));
}

bool FatImage::unmounted() const {
    // The kernel's vfat leaves no pid file, as it has no process to wait for.
    if (!fs::exists(pid_file())) return true;
    const fs::path process = "/proc/" + read_file(pid_file());
    return eventually(
        [&] {
            std::ifstream stat(process / "stat");
            std::string pid, name, state;
            // The line starts like "123 (fusefat) S". A failed read means the process is gone, and
            // Z means it has exited but was not yet reaped; both count as ended.
            return !(stat >> pid >> name >> state) || state == "Z";
        },
        std::chrono::seconds(20));
}

}  // namespace quorvane::test_support
