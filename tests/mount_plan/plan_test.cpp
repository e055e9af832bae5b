#include "core/mount_plan/plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::mount_plan {
namespace {

using Lines = std::vector<std::string>;
using Layers = std::map<std::string, std::optional<Place>>;
using Candidates = std::vector<CoverCandidate>;

// The machine's root file system and its procfs, beneath every case.
const std::string kRoot = "22 1 253:0 / / rw,relatime shared:1 - xfs /dev/vda2 rw,seclabel";
const std::string kProc = "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw";
const std::string kProcSys = "24 23 0:21 /sys /proc/sys ro,nosuid shared:13 - proc proc rw";
const Place kState{22, "/var/lib/q"};

std::string xfs(int id, const std::string& root, const std::string& mount_point) {
    return fmt::format("{} 22 253:0 {} {} rw,relatime - xfs /dev/vda2 rw,seclabel", id, root,
                       mount_point);
}

std::string overlay(int id, int minor, const std::string& mount_point, const std::string& options) {
    return fmt::format("{} 22 0:{} / {} ro,relatime - overlay overlay {}", id, minor, mount_point,
                       options);
}

// What each way into an overlay shows, by its path: the state directory where `State`, no way
// where `Unreached`, else something else.
using Sights = std::map<std::string, Sight>;

struct Drawn {
    TextResult<Candidates> candidates;
    std::vector<std::string> looked_at;  // in the order asked
};

Drawn draw(const Lines& lines, const Place& state, const Layers& layers = {},
           const Sights& sights = {}, const std::vector<Place>& copies = {}) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    auto table = parse_mount_table(text);
    if (!table) return {"the test's table: " + table.error(), {}};
    std::string unexpected;
    std::vector<std::string> looked_at;
    auto planned = plan_covers(
        *table, state, copies,
        [&](const std::string& layer) {
            const auto it = layers.find(layer);
            if (it != layers.end()) return it->second;
            unexpected += layer + " ";
            return std::optional<Place>();
        },
        [&](const CoverCandidate& way) {
            looked_at.push_back(way.path);
            const auto it = sights.find(way.path);
            return it == sights.end() ? Sight::Elsewhere : it->second;
        });
    if (!unexpected.empty()) return {"unexpected layers " + unexpected, looked_at};
    return {std::move(planned), looked_at};
}

TextResult<Candidates> plan(const Lines& lines, const Place& state, const Layers& layers = {},
                            const Sights& sights = {}) {
    return draw(lines, state, layers, sights).candidates;
}

Candidates sorted(Candidates candidates) {
    std::ranges::sort(candidates, {}, [](const CoverCandidate& c) {
        return std::tie(c.path, c.mount_id, c.whole_mount);
    });
    return candidates;
}

std::string shown(const Candidates& candidates) {
    std::string out;
    for (const auto& c : candidates) {
        out += fmt::format("{} ({}{}) ", c.path, c.mount_id, c.whole_mount ? ", whole" : "");
    }
    return out;
}

TEST(PlanCovers, EveryWayTheTableShows) {
    const Candidates own{{"/var/lib/q", 22, false}};
    const auto with_own = [&](Candidates more) {
        more.insert(more.begin(), own.begin(), own.end());
        return more;
    };
    const struct {
        const char* name;
        Lines lines;
        Place state;
        Layers layers;
        Candidates want;
        Sights sights = {};
    } cases[] = {
        {"only its own path", {kRoot, kProc, kProcSys}, kState, {}, own},
        {"a bind alias",
         {kRoot, kProc, xfs(40, "/var/lib/q", "/mnt/alias")},
         kState,
         {},
         with_own({{"/mnt/alias", 40, false}})},
        {"a bind of a directory above it, at a name with a space",
         {kRoot, kProc, xfs(41, "/var", "/srv/old\\040var")},
         kState,
         {},
         with_own({{"/srv/old var/lib/q", 41, false}})},
        {"a file of it bound alone",
         {kRoot, kProc, xfs(42, "/var/lib/q/credentials.json", "/srv/cred")},
         kState,
         {},
         with_own({{"/srv/cred", 42, true}})},
        {"a directory inside it bound, and a file whose name it replaced since",
         {kRoot, kProc, xfs(43, "/var/lib/q/sub", "/srv/sub"),
          xfs(44, "/var/lib/q/credentials.json//deleted", "/srv/old")},
         kState,
         {},
         with_own({{"/srv/sub", 43, true}, {"/srv/old", 44, true}})},
        {"a neighbour with a longer name is not inside it",
         {kRoot, kProc, xfs(45, "/var/lib/qq", "/srv/qq"), xfs(46, "/var/li", "/srv/li")},
         kState,
         {},
         own},
        {"a second mount of the disk that holds it",
         {kRoot, kProc, "45 22 7:0 / /d1 rw - ext4 /dev/loop0 rw",
          "46 22 7:0 / /d2 rw - ext4 /dev/loop0 rw",
          "47 22 7:0 /state /var/lib/q rw - ext4 /dev/loop0 rw"},
         {47, "/var/lib/q"},
         {},
         {{"/d1/state", 45, false}, {"/d2/state", 46, false}, {"/var/lib/q", 47, false}}},
        {"a subvolume, and the top of its file system mounted elsewhere",
         {"30 1 0:33 /@ / rw - btrfs /dev/sda2 rw,subvol=/@",
          "31 30 0:33 /@var /var rw - btrfs /dev/sda2 rw,subvol=/@var",
          "32 30 0:33 / /mnt/top rw - btrfs /dev/sda2 rw,subvol=/",
          "33 30 0:33 /@home /home rw - btrfs /dev/sda2 rw,subvol=/@home"},
         {31, "/var/lib/q"},
         {},
         {{"/mnt/top/@var/lib/q", 32, false}, {"/var/lib/q", 31, false}}},
        {"a deployment whose /var is a bind of the mounted system root",
         {"50 1 252:3 /ostree/deploy/os/deploy/abc.0 / ro - xfs /dev/vda3 rw",
          "51 50 252:3 / /sysroot ro - xfs /dev/vda3 rw",
          "52 50 252:3 /ostree/deploy/os/var /var rw - xfs /dev/vda3 rw"},
         {52, "/var/lib/q"},
         {},
         {{"/sysroot/ostree/deploy/os/var/lib/q", 51, false}, {"/var/lib/q", 52, false}}},
        // Each overlay is covered where it shows the directory, as the looks find it; the names
        // of its layers are not followed (the lookup of the test fails on any layer asked).
        {"an overlay on its parent, mounted twice",
         {kRoot, kProc, overlay(60, 42, "/srv/merged", "ro,lowerdir=/var/lib:/srv/empty"),
          "61 22 0:42 /sub /srv/part ro - overlay overlay ro,lowerdir=/var/lib:/srv/empty"},
         kState,
         {},
         with_own({{"/srv/merged/q", 60, false}}),
         {{"/srv/merged/q", Sight::State}}},
        {"an overlay whose upper layer is it",
         {kRoot, kProc,
          overlay(62, 43, "/srv/o", "rw,lowerdir=/usr,upperdir=/var/lib/q,workdir=/var/w")},
         kState,
         {},
         with_own({{"/srv/o", 62, false}}),
         {{"/srv/o", Sight::State}}},
        {"an overlay on another directory",
         {kRoot, kProc, overlay(63, 44, "/srv/o", "ro,lowerdir=/usr:/srv/empty")},
         kState,
         {},
         own},
        {"an overlay on an overlay that shows it",
         {kRoot, kProc, overlay(64, 45, "/srv/o1", "ro,lowerdir=/var/lib:/srv/empty"),
          overlay(65, 46, "/srv/o2", "ro,lowerdir=/srv/o1/q:/srv/empty")},
         kState,
         {},
         with_own({{"/srv/o1/q", 64, false}, {"/srv/o2", 65, false}}),
         {{"/srv/o1/q", Sight::State}, {"/srv/o2", Sight::State}}},
        // An image-based system's root: a read-only overlay whose metadata layer stands nowhere
        // once it is mounted and whose data layer holds only objects, /var mounted apart. It
        // shows no place of the directory, so nothing of it is covered.
        {"an image-based root, the directory on /var",
         {"90 1 0:60 / / ro,relatime - overlay composefs "
          "ro,lowerdir+=/run/ostree/.private/cfsroot-lower,datadir+=/sysroot/ostree/repo/objects",
          "91 90 252:4 / /sysroot ro - xfs /dev/vda4 rw",
          "92 90 252:4 /ostree/deploy/fedora-coreos/var /var rw - xfs /dev/vda4 rw",
          "93 90 0:61 / /usr ro - overlay overlay ro,lowerdir=/run/extensions/usr:/usr",
          "94 90 0:21 / /proc rw - proc proc rw"},
         {92, "/var/lib/q"},
         {},
         {{"/sysroot/ostree/deploy/fedora-coreos/var/lib/q", 91, false}, {"/var/lib/q", 92, false}},
         {{"/var/lib/q", Sight::Unreached}}},
        {"a container's root, whose layers lie in the host's tree",
         {"70 1 0:50 / / rw - overlay overlay "
          "rw,lowerdir=/var/lib/c/l/A:/var/lib/c/l/B,upperdir=/var/lib/c/x/diff,workdir=/var/lib/"
          "c/x/work",
          "71 70 0:51 / /proc rw - proc proc rw"},
         {70, "/var/lib/q"},
         {{"/var/lib/c/l/A", std::nullopt},
          {"/var/lib/c/l/B", std::nullopt},
          {"/var/lib/c/x/diff", std::nullopt}},
         {{"/var/lib/q", 70, false}}},
        {"its own overlay, with the layers that hold its files in the tree",
         {"80 1 0:50 / / rw - overlay overlayroot "
          "rw,lowerdir=/media/root-ro,upperdir=/media/root-rw/overlay,workdir=/media/root-rw/w",
          "81 80 179:2 / /media/root-ro ro - ext4 /dev/mmcblk0p2 ro",
          "82 80 0:40 / /media/root-rw rw - tmpfs tmpfs-root rw",
          "83 80 0:21 / /proc rw - proc proc rw"},
         {80, "/var/lib/q"},
         {{"/media/root-ro", Place{81, "/media/root-ro"}},
          {"/media/root-rw/overlay", Place{82, "/media/root-rw/overlay"}}},
         {{"/media/root-ro/var/lib/q", 81, false},
          {"/media/root-rw/overlay/var/lib/q", 82, false},
          {"/var/lib/q", 80, false}}},
        {"a container's root whose layers are named relative to its engine's directory",
         {"70 1 0:50 / / rw - overlay overlay rw,lowerdir=l/A:l/B,upperdir=x/diff,workdir=x/work",
          "71 70 0:51 / /proc rw - proc proc rw"},
         {70, "/var/lib/q"},
         {},
         {{"/var/lib/q", 70, false}}},
        {"a second procfs, beside those of /proc",
         {kRoot, kProc, kProcSys, "43 22 0:41 / /srv/proc2 rw - proc proc rw"},
         kState,
         {},
         with_own({{"/srv/proc2", 43, true}})},
        {"ways below /proc are hidden by the sandbox's own procfs",
         {kRoot, kProc, "44 23 253:0 /var/lib/q /proc/q rw - xfs /dev/vda2 rw"},
         kState,
         {},
         own},
        {"a FUSE or network re-export is a file system of its own",
         {kRoot, kProc, "47 22 0:43 / /srv/ssh rw - fuse.sshfs me@localhost:/var/lib/q rw",
          "48 22 0:44 / /srv/nfs rw - nfs4 localhost:/var/lib/q rw"},
         kState,
         {},
         own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = plan(c.lines, c.state, c.layers, c.sights);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(sorted(*got), sorted(c.want)) << shown(*got);
    }
}

// Another overlay is judged by what it shows, whatever its layers' names say: these once left
// it covered whole, as names that could not be confirmed (the test's lookup fails on any layer
// asked). Showing the directory at a place, it is covered there; showing it nowhere, not at all;
// where its top cannot be seen, a mount of a part of it is covered whole, as what that part
// belongs to cannot be told.
TEST(PlanCovers, AnOverlayIsJudgedByWhatItShowsNotByItsLayersNames) {
    const char* shapes[] = {
        "rw,upperdir=/u,workdir=/w",  // no lower layer
        "ro,lowerdir=/l:l2",          // a relative layer
        "ro,lowerdir=/l:/l2",         // one leads nowhere now, one is mounted over since
        "rw,lowerdir=/l,upperdir=/u,workdir=/w",
        // An image's: a metadata layer in a private directory of mode 0000, gone once mounted,
        // and a data-only layer.
        "ro,lowerdir+=/run/.private/lower,datadir+=/sysroot/repo/objects",
    };
    const Candidates own{{"/var/lib/q", 22, false}};
    const struct {
        const char* name;
        Sights sights;
        Candidates more;
    } sights[] = {
        {"showing it nowhere", {}, {}},
        {"showing it at a tail of its path",
         {{"/srv/o/q", Sight::State}},
         {{"/srv/o/q", 60, false}}},
        {"showing it as its top",
         {{"/srv/o", Sight::State}},
         {{"/srv/o", 60, false}, {"/srv/o-sub", 61, true}}},
        {"its top out of reach", {{"/srv/o", Sight::Unreached}}, {{"/srv/o-sub", 61, true}}},
    };
    for (const char* options : shapes) {
        for (const auto& c : sights) {
            SCOPED_TRACE(fmt::format("{}: {}", options, c.name));
            const auto got =
                plan({kRoot, kProc, overlay(60, 42, "/srv/o", options),
                      "61 22 0:42 /sub /srv/o-sub ro - overlay overlay " + std::string(options),
                      "62 22 0:43 / /l rw - tmpfs tmpfs rw"},
                     kState, {}, c.sights);
            ASSERT_TRUE(got) << got.error();
            Candidates want = own;
            want.insert(want.end(), c.more.begin(), c.more.end());
            EXPECT_EQ(sorted(*got), sorted(want)) << shown(*got);
        }
    }
}

// The places looked at in an overlay: each tail of each place of the directory (its path, and
// its copies' in snapshots), through each mount of the overlay that shows it, the mount's top
// first; none through a mount out of reach.
TEST(PlanCovers, AnOverlayIsLookedAtWhereItCanShowTheDirectory) {
    const std::string top = "60 22 0:42 / /srv/o ro - overlay overlay ro,lowerdir=/l";
    const std::string part = "61 22 0:42 /lib /srv/part ro - overlay overlay ro,lowerdir=/l";
    const auto drawn = draw({kRoot, kProc, top, part}, kState);
    ASSERT_TRUE(drawn.candidates) << drawn.candidates.error();
    EXPECT_EQ(drawn.looked_at,
              (std::vector<std::string>{"/srv/o", "/srv/part", "/srv/o/var/lib/q", "/srv/o/lib/q",
                                        "/srv/part/q", "/srv/o/q"}));

    const auto unreached = draw({kRoot, kProc, top, part}, kState, {},
                                {{"/srv/o", Sight::Unreached}, {"/srv/part", Sight::Unreached}});
    EXPECT_EQ(unreached.looked_at, (std::vector<std::string>{"/srv/o", "/srv/part"}));

    // A copy in a btrfs snapshot adds its tails: an overlay built on the snapshots' directory
    // shows it below its top.
    const Lines btrfs{"30 1 0:33 /@ / rw - btrfs /dev/sda2 rw,subvol=/@",
                      "31 30 0:33 /@var /var rw - btrfs /dev/sda2 rw,subvol=/@var",
                      "32 30 0:33 /@snapshots /.snapshots rw - btrfs /dev/sda2 rw",
                      "33 30 0:42 / /srv/o ro - overlay overlay ro,lowerdir=/.snapshots"};
    const auto copied =
        draw(btrfs, {31, "/var/lib/q"}, {}, {{"/srv/o/1/snapshot/lib/q", Sight::State}},
             {{32, "/.snapshots/1/snapshot/lib/q"}});
    ASSERT_TRUE(copied.candidates) << copied.candidates.error();
    EXPECT_EQ(sorted(*copied.candidates),
              sorted({{"/var/lib/q", 31, false}, {"/srv/o/1/snapshot/lib/q", 33, false}}))
        << shown(*copied.candidates);
}

// An overlay mounted over its own layer (systemd-sysext's /usr) shows what that layer held and
// its extensions: nothing of the state directory, so it is not covered; one mounted over a
// directory above the state directory shows it again, and is covered there.
TEST(PlanCovers, AnOverlayOverItsOwnLayerIsCoveredWhereItShowsTheDirectory) {
    const std::string usr = "60 22 0:42 / /usr ro - overlay overlay ro,lowerdir=/run/ext/usr:/usr";
    const std::string over = "61 22 0:43 / /srv/v ro - overlay overlay ro,lowerdir=/srv/v:/var";
    const auto beside = plan({kRoot, kProc, usr}, kState);
    ASSERT_TRUE(beside) << beside.error();
    EXPECT_EQ(sorted(*beside), sorted({{"/var/lib/q", 22, false}})) << shown(*beside);
    const auto above = plan({kRoot, kProc, over}, kState, {}, {{"/srv/v/lib/q", Sight::State}});
    ASSERT_TRUE(above) << above.error();
    EXPECT_EQ(sorted(*above), sorted({{"/var/lib/q", 22, false}, {"/srv/v/lib/q", 61, false}}))
        << shown(*above);
}

TEST(PlanCovers, RefusesAStateDirectoryItCannotPlace) {
    const struct {
        const char* name;
        Lines lines;
        Place state;
        Layers layers;
        std::string why;
    } cases[] = {
        {"the state directory's mount not in the table",
         {kRoot, kProc},
         {99, "/var/lib/q"},
         {},
         "the state directory cannot be placed: the mount of /var/lib/q is not in the mount table"},
        {"the state directory beside the mount named for it",
         {kRoot, kProc, xfs(40, "/var/lib/q", "/mnt/alias")},
         {40, "/var/lib/q"},
         {},
         "the state directory cannot be placed: /var/lib/q does not lie below its mount point "
         "/mnt/alias"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = plan(c.lines, c.state, c.layers);
        ASSERT_FALSE(got) << shown(*got);
        EXPECT_EQ(got.error(), c.why);
    }
}

}  // namespace
}  // namespace quorvane::mount_plan
