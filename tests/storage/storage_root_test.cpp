// The listing from the real findmnt and lsblk over bind mounts the test makes in a mount
// namespace of its own. Needs root.

#include "core/command/process_runner.hpp"
#include "core/storage/list_storage.hpp"
#include "core/storage/storage.hpp"
#include "core/validation/storage_rules.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::storage {
namespace {

namespace fs = std::filesystem;

// A directory on the file system the build lives on: findmnt's --real leaves out tmpfs, which
// the system's temporary directory may be.
class WorkDir {
public:
    WorkDir() {
        std::string pattern = (fs::current_path() / "storage-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~WorkDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Detaches the mounts on its targets when it ends, so the work directory can be removed.
struct Unmounted {
    std::vector<fs::path> targets;
    ~Unmounted() {
        for (const auto& target : targets) ::umount2(target.c_str(), MNT_DETACH);
    }
};

bool bind(const fs::path& source, const fs::path& target, bool read_only = false) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    if (!read_only) return true;
    return ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) ==
           0;
}

TEST(StorageRoot, ListsBindMountsAndTheRealDevices) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    WorkDir work;
    ASSERT_FALSE(work.path().empty());
    const fs::path dir = work.path();
    const fs::path source = dir / "source";
    // Byte order: "B" < "a" < "b c" < "ro" < "stacked" < "\u00e9".
    const std::vector<std::string> names = {"\u00e9", "stacked", "ro", "b c", "a", "B"};
    fs::create_directory(source);
    for (const auto& name : names) fs::create_directory(dir / name);

    // The mounts below vanish with this test process's namespace.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    command::ProcessRunner runner;
    auto before = storage_list(runner);
    ASSERT_TRUE(before) << before.error().message();
    const bool listed = std::ranges::any_of(
        before->mounts, [&](const auto& m) { return dir.string().starts_with(m.target); });
    // The root mount covers every directory; findmnt --real must show some ancestor.
    ASSERT_TRUE(listed);

    Unmounted unmounted{{dir / "stacked"}};  // stacked twice, detached twice
    for (const auto& name : names) unmounted.targets.push_back(dir / name);
    for (const auto& name : names) ASSERT_TRUE(bind(source, dir / name, name == "ro")) << name;
    ASSERT_TRUE(bind(source, dir / "stacked"));  // the same filesystem twice on one target

    auto listing = storage_list(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_TRUE(listing->truncated);  // the stacked repeat is left out
    std::vector<std::string> ours;
    for (const auto& mount : listing->mounts) {
        if (!mount.target.starts_with(dir.string() + "/")) continue;
        ours.push_back(mount.target.substr(dir.string().size() + 1));
        struct statvfs st {};
        ASSERT_EQ(::statvfs(mount.target.c_str(), &st), 0);
        EXPECT_EQ(mount.total_bytes, std::uint64_t{st.f_blocks} * st.f_frsize);
        EXPECT_EQ(mount.read_only, ours.back() == "ro") << mount.target;
        EXPECT_EQ(mount.read_only, std::ranges::count(mount.options, "ro") == 1);
        EXPECT_EQ(mount.id, storage_id({mount.filesystem_uuid.value_or(mount.source), mount.target,
                                        mount.filesystem_type}));
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"B", "a", "b c", "ro", "stacked", "\u00e9"}));

    // Every device lsblk shows with a size is listed under its path with that size.
    auto raw = runner.run({.tool = command::Tool::Lsblk,
                           .args = {"--json", "--list", "--bytes", "--output", "PATH,SIZE"}});
    ASSERT_TRUE(raw);
    const auto devices = boost::json::parse(raw->out).at("blockdevices").as_array();
    std::size_t sized = 0;
    for (const auto& device : devices) {
        if (device.at("size").is_null()) continue;
        ++sized;
        const std::string path(device.at("path").as_string());
        const auto it =
            std::ranges::find(listing->devices, path, &payloads::StorageDevicePayload::path);
        ASSERT_NE(it, listing->devices.end()) << path;
        EXPECT_EQ(it->size_bytes, device.at("size").to_number<std::uint64_t>()) << path;
    }
    EXPECT_EQ(listing->devices.size(), sized);
}

// Any user with fusermount3 may mount on a directory of any name. A name that is not UTF-8 and
// ones holding a line feed are listed as mounts with U+FFFD, the id made of the bytes findmnt
// printed, and the device holding them stays listed. lsblk splits a mount point at a line feed;
// none of the pieces is the device's mount point, not even one that looks like a path ("/etc").
TEST(StorageRoot, MountPointsOfAnyBytesAreShown) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    WorkDir work;
    ASSERT_FALSE(work.path().empty());
    const fs::path dir = work.path();
    const std::string odd =
        "x\xff"
        "y";
    const fs::path split = "n\nl";
    const fs::path looks_like_etc = fs::path("x\n") / "etc";
    fs::create_directory(dir / "source");
    fs::create_directory(dir / odd);
    fs::create_directory(dir / split);
    fs::create_directories(dir / looks_like_etc);

    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    const Unmounted unmounted{{dir / odd, dir / split, dir / looks_like_etc}};
    ASSERT_TRUE(bind(dir / "source", dir / odd));
    ASSERT_TRUE(bind(dir / "source", dir / split));
    ASSERT_TRUE(bind(dir / "source", dir / looks_like_etc));

    command::ProcessRunner runner;
    auto listing = storage_list(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    auto mount_at = [&](const std::string& target) {
        return std::ranges::find(listing->mounts, target, &payloads::StorageMountPayload::target);
    };
    const std::string shown = dir.string() + "/x\uFFFDy";
    const auto mount = mount_at(shown);
    ASSERT_NE(mount, listing->mounts.end());
    EXPECT_EQ(mount->id, storage_id({mount->filesystem_uuid.value_or(mount->source),
                                     (dir / odd).string(), mount->filesystem_type}));
    EXPECT_NE(mount_at(dir.string() + "/n\uFFFDl"), listing->mounts.end());
    EXPECT_NE(mount_at(dir.string() + "/x\uFFFD/etc"), listing->mounts.end());

    // The disk under the build holds them all: the first shown, no piece of the others kept.
    const auto device = std::ranges::find_if(listing->devices, [&](const auto& d) {
        return std::ranges::find(d.mount_points, shown) != d.mount_points.end();
    });
    const bool cut = std::ranges::any_of(listing->devices, [](const auto& d) {
        return d.mount_points.size() == validation::kMaxDeviceMountPoints;
    });
    EXPECT_TRUE(device != listing->devices.end() || cut);
    std::vector<std::string> pieces = {dir.string() + "/n", "l", dir.string() + "/x"};
    // Where "/etc" is a mount of its own (a container's), its device lists it rightly.
    if (mount_at("/etc") == listing->mounts.end()) pieces.emplace_back("/etc");
    for (const auto& d : listing->devices) {
        for (const auto& point : d.mount_points) {
            EXPECT_TRUE(point.starts_with('/') || point == "[SWAP]") << point;
            EXPECT_TRUE(std::ranges::find(pieces, point) == pieces.end())
                << "a piece listed on " << d.path << ": " << point;
        }
    }
    EXPECT_TRUE(listing->truncated);  // the pieces lsblk split off
}

}  // namespace
}  // namespace quorvane::storage
