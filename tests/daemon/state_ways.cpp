/*
 * Builds mounts and snapshots that make the files of a work directory's state, credentials.json
 * among them, reachable by further paths, or that put /usr on an overlay. The builders that start
 * from a bare work directory first run common(), which saves the copy to compare with before
 * anything covers the state. A failed mount or tool gives false, while most directory and file
 * steps throw instead. Nothing is unmounted on failure, so the caller's mount namespace has to be
 * a disposable one. The btrfs builders need btrfs_unavailable() to return nothing, and
 * snapshot_later() needs their volume already mounted.
 */
#include "state_ways.hpp"

#include <fmt/format.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "support/private_etc.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;

constexpr char kMkfsBtrfs[] = "/usr/sbin/mkfs.btrfs";
constexpr char kBtrfs[] = "/usr/bin/btrfs";

// Without MS_REC, mounts below the source are not carried along: a bind of work shows work/empty
// as the bare directory, not the tmpfs on it. The target must exist and be of the same kind, file
// or directory.
bool bind(const fs::path& from, const fs::path& to) {
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Takes a colon-separated list of layers, topmost first. With no upperdir the mount can only be
// read. A colon or comma in a path would be taken as a separator.
bool overlay(const std::string& lower, const fs::path& at) {
    const auto options = "lowerdir=" + lower;
    return ::mount("overlay", at.c_str(), "overlay", MS_RDONLY, options.c_str()) == 0;
}

// The copy of credentials.json to compare with, and the ordinary file on a tmpfs of its own.
bool common(const fs::path& work) {
    std::error_code failed;
    // Fails if the copy already exists, so common() succeeds only once for a work directory.
    fs::copy_file(work / "state" / "credentials.json", work / "expected", failed);
    fs::create_directory(work / "plain");
    if (failed || ::chmod((work / "expected").c_str(), 0644) != 0 ||
        ::mount("tmpfs", (work / "plain").c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return false;
    }
    // Written after the mount, as the tmpfs would otherwise hide it.
    test_support::write_file(work / "plain" / "ordinary", "ordinary");
    return ::chmod((work / "plain" / "ordinary").c_str(), 0644) == 0;
}

}  // namespace

// Offers the state through a bind of the single file and through four overlays with work as their
// lower layer. They differ in what the lower path shows afterwards: work itself, a bind below a
// 0700 directory, a bind covered by a tmpfs, or nothing at all. An overlay keeps hold of its
// layers once mounted, so the merged files stay readable in each case.
bool make_overlay_ways(const fs::path& work) {
    if (!common(work)) return false;
    for (const char* name : {"empty", "merged-parent", "merged-hidden", "merged-over",
                             "merged-gone", "over-lower", "gone-lower"}) {
        fs::create_directory(work / name);
    }
    fs::create_directories(work / "hidden" / "lower");
    test_support::write_file(work / "single", "");
    const auto empty = (work / "empty").string();
    const auto layers = [&](const fs::path& lower) { return lower.string() + ":" + empty; };
    if (::chmod((work / "hidden").c_str(), 0700) != 0 ||
        ::mount("tmpfs", empty.c_str(), "tmpfs", 0, nullptr) != 0 ||
        !bind(work / "state" / "credentials.json", work / "single") ||
        !overlay(layers(work), work / "merged-parent") || !bind(work, work / "hidden" / "lower") ||
        !overlay(layers(work / "hidden" / "lower"), work / "merged-hidden") ||
        !bind(work, work / "over-lower") ||
        !overlay(layers(work / "over-lower"), work / "merged-over") ||
        ::mount("tmpfs", (work / "over-lower").c_str(), "tmpfs", 0, nullptr) != 0 ||
        !bind(work, work / "gone-lower") ||
        !overlay(layers(work / "gone-lower"), work / "merged-gone") ||
        ::umount2((work / "gone-lower").c_str(), 0) != 0) {
        return false;
    }
    // Possible only after the unmount, since a mount point cannot be removed.
    fs::remove(work / "gone-lower");
    return true;
}

// Each overlay here is mounted while its lower path leads to work, and that path is then emptied
// by an unmount, a move or a changed link. Looking the path up again finds an empty directory,
// though the overlay still shows the state. MS_MOVE is refused when the parent mount is shared, so
// propagation has to be private.
bool make_retargeted_ways(const fs::path& work) {
    if (!common(work)) return false;
    for (const char* name : {"empty", "objects", "merged-image", "merged-unbound", "merged-moved",
                             "merged-linked", "unbound-lower", "moving-lower", "moved-lower"}) {
        fs::create_directory(work / name);
    }
    fs::create_directories(work / "private" / "lower");
    fs::create_directory_symlink(work, work / "linked-lower");
    // A read-only overlay takes two layers at least; the second, empty, and the data layer are
    // file systems of their own, as no layer may lie inside another.
    const auto layers = [&](const char* lower) {
        return (work / lower).string() + ":" + (work / "empty").string();
    };
    // Each option adds one layer, as in lowerdir+=/w/private/lower,datadir+=/w/objects for a work
    // of /w. A data-only layer adds no names of its own to the merged tree.
    const auto image =
        fmt::format("lowerdir+={},datadir+={}", (work / "private" / "lower").string(),
                    (work / "objects").string());
    if (::mount("tmpfs", (work / "empty").c_str(), "tmpfs", 0, nullptr) != 0 ||
        ::mount("tmpfs", (work / "objects").c_str(), "tmpfs", 0, nullptr) != 0 ||
        !bind(work, work / "private" / "lower") ||
        ::mount("overlay", (work / "merged-image").c_str(), "overlay", MS_RDONLY, image.c_str()) !=
            0 ||
        ::umount2((work / "private" / "lower").c_str(), 0) != 0 ||
        ::chmod((work / "private").c_str(), 0) != 0 || !bind(work, work / "unbound-lower") ||
        !overlay(layers("unbound-lower"), work / "merged-unbound") ||
        ::umount2((work / "unbound-lower").c_str(), 0) != 0 || !bind(work, work / "moving-lower") ||
        !overlay(layers("moving-lower"), work / "merged-moved") ||
        ::mount((work / "moving-lower").c_str(), (work / "moved-lower").c_str(), nullptr, MS_MOVE,
                nullptr) != 0 ||
        !overlay(layers("linked-lower"), work / "merged-linked")) {
        return false;
    }
    // The link now leads to an empty directory, as each of the other names does.
    fs::remove(work / "linked-lower");
    // remove() took away the link and not work, which it pointed to. The overlay resolved the old
    // link when it was mounted, so it is unaffected.
    fs::create_directory_symlink(work / "empty", work / "linked-lower");
    return true;
}

// Covers /usr with a read-only overlay of itself. The bind comes first and gives the lower layer a
// path of its own; private is then closed with mode 0, so only a privileged caller can still walk
// to it.
bool make_image_usr(const fs::path& work, ImageShape shape) {
    if (!common(work)) return false;
    const auto lower = work / "private" / "usr";
    fs::create_directories(lower);
    fs::create_directory(work / "objects");
    fs::create_directory(work / "extension");
    // A read-only overlay takes two layers at least: an empty extension above the lower one.
    const auto options =
        shape == ImageShape::LowerdirPlus
            ? fmt::format("lowerdir+={},datadir+={}", lower.string(), (work / "objects").string())
            : fmt::format("lowerdir={}:{}", (work / "extension").string(), lower.string());
    if (!bind("/usr", lower) ||
        ::mount("overlay", "/usr", "overlay", MS_RDONLY, options.c_str()) != 0 ||
        ::chmod((work / "private").c_str(), 0) != 0) {
        return false;
    }
    if (shape == ImageShape::LowerIn0000) return true;
    if (::umount2(lower.c_str(), 0) != 0) return false;
    // LowerdirPlus leaves an empty directory at the lower path; the remaining shape removes it, so
    // the path no longer exists.
    return shape == ImageShape::LowerdirPlus || ::rmdir(lower.c_str()) == 0;
}

// Covers state with a writable overlay. layer-lower does not exist before the cp, so it becomes
// the copy of state itself rather than its parent. The merged root takes its owner and mode from
// layer-upper, which is why that gets the owner of state and 0700.
bool put_state_on_overlay(const fs::path& work) {
    if (!common(work)) return false;
    struct stat owner {};
    if (::stat((work / "state").c_str(), &owner) != 0) return false;
    for (const char* name : {"layer-upper", "layer-work"}) fs::create_directory(work / name);
    // The lower layer holds the files as they were; the upper one gets each file the agent (or
    // here the copy) writes.
    if (test_support::run_quietly(
            {"/bin/cp", "-a", (work / "state").string(), (work / "layer-lower").string()}) != 0 ||
        ::chown((work / "layer-upper").c_str(), owner.st_uid, owner.st_gid) != 0 ||
        ::chmod((work / "layer-upper").c_str(), 0700) != 0) {
        return false;
    }
    const auto options =
        fmt::format("lowerdir={},upperdir={},workdir={}", (work / "layer-lower").string(),
                    (work / "layer-upper").string(), (work / "layer-work").string());
    if (::mount("overlay", (work / "state").c_str(), "overlay", 0, options.c_str()) != 0) {
        return false;
    }
    // Writing through the overlay puts a second credentials.json in layer-upper beside the one in
    // layer-lower. cp -a also brings the owner and the 0644 of expected, so both are set again.
    return test_support::run_quietly({"/bin/cp", "-a", (work / "expected").string(),
                                      (work / "state" / "credentials.json").string()}) == 0 &&
           ::chown((work / "state" / "credentials.json").c_str(), owner.st_uid, owner.st_gid) ==
               0 &&
           ::chmod((work / "state" / "credentials.json").c_str(), 0600) == 0;
}

std::optional<std::string> btrfs_unavailable() {
    if (!fs::exists("/dev/loop-control") || !fs::exists(kMkfsBtrfs) || !fs::exists(kBtrfs)) {
        return "no loop devices, or no mkfs.btrfs and btrfs (btrfs-progs) here";
    }
    // File systems that need a device are listed with an empty first column, hence the leading
    // tab; the newline makes the whole name match.
    if (test_support::read_file("/proc/filesystems").find("\tbtrfs\n") == std::string::npos) {
        return "the kernel has no btrfs";
    }
    return std::nullopt;
}

// Here vol exists before the cp, so the files land in vol/state, which is then bound over
// work/state. The read-only snapshot comes last, so that snap/state holds them too.
bool put_state_on_btrfs(const fs::path& work) {
    if (!common(work)) return false;
    const auto image = work / "btrfs.img";
    test_support::write_file(image, "");
    // 128 << 20 is 134217728 bytes, or 128 MiB, added as a hole that takes up no space until
    // written.
    fs::resize_file(image, std::uintmax_t{128} << 20);
    fs::create_directory(work / "btrfs");
    const auto top = work / "btrfs";
    return test_support::run_quietly({kMkfsBtrfs, "-q", image.string()}) == 0 &&
           test_support::run_quietly(
               {"/usr/bin/mount", "-o", "loop", image.string(), top.string()}) == 0 &&
           test_support::run_quietly(
               {kBtrfs, "-q", "subvolume", "create", (top / "vol").string()}) == 0 &&
           test_support::run_quietly(
               {"/bin/cp", "-a", (work / "state").string(), (top / "vol").string()}) == 0 &&
           bind(top / "vol" / "state", work / "state") &&
           test_support::run_quietly({kBtrfs, "-q", "subvolume", "snapshot", "-r",
                                      (top / "vol").string(), (top / "snap").string()}) == 0;
}

// Adds two snapshots whose recorded parent cannot be looked up in the ordinary way: the parent of
// orphan is deleted, and that of behind-hidden lies below a 0700 directory. A snapshot shares its
// data without depending on its source, so both still hold the state.
bool put_state_on_btrfs_with_broken_chains(const fs::path& work) {
    if (!put_state_on_btrfs(work)) return false;
    const auto top = work / "btrfs";
    const auto snapshot = [](const fs::path& from, const fs::path& to) {
        return test_support::run_quietly(
                   {kBtrfs, "-q", "subvolume", "snapshot", from.string(), to.string()}) == 0;
    };
    fs::create_directory(top / "hidden");
    return snapshot(top / "vol", top / "gone-source") &&
           snapshot(top / "gone-source", top / "orphan") &&
           test_support::run_quietly(
               {kBtrfs, "-q", "subvolume", "delete", (top / "gone-source").string()}) == 0 &&
           ::chmod((top / "hidden").c_str(), 0700) == 0 &&
           snapshot(top / "vol", top / "hidden" / "source") &&
           snapshot(top / "hidden" / "source", top / "behind-hidden");
}

// Makes late from late-source, itself a snapshot of vol, on a volume already in use. The tool
// enters the mount namespace of pid, so the paths, and btrfs itself, are looked up there.
bool snapshot_later(const fs::path& work, int pid) {
    const auto top = work / "btrfs";
    const auto in_namespace = [&](const fs::path& from, const fs::path& to) {
        return test_support::run_quietly({"/usr/bin/nsenter", "-t", std::to_string(pid), "-m",
                                          kBtrfs, "-q", "subvolume", "snapshot", from.string(),
                                          to.string()}) == 0;
    };
    return in_namespace(top / "vol", top / "late-source") &&
           in_namespace(top / "late-source", top / "late");
}

}  // namespace quorvane::daemon_test
