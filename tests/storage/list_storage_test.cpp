/*
 * Checks how the JSON of findmnt and lsblk is joined into one storage listing. Small builders
 * write records in which a test changes one member at a time, list_storage takes both texts, and
 * the tests read the sorted mounts and devices that come out. The two inputs depend on each other,
 * because the mount records decide which mount points a device keeps. JSON of the wrong shape is
 * an error for the whole call, while a record that breaks a rule, repeats another or exceeds a cap
 * is left out and sets truncated.
 */
#include "core/storage/list_storage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::storage {
namespace {

using payloads::StorageDevicePayload;
using payloads::StorageListingPayload;
using payloads::StorageMountPayload;

// One findmnt record; `extra` replaces the members after the target and type.
std::string mount_json(std::string_view source, std::string_view target,
                       std::string_view uuid = "null", std::string_view options = "\"rw\"",
                       std::string_view sizes = R"("size":100,"used":40,"avail":60)",
                       std::string_view fstype = "ext4") {
    // uuid, sizes and options go in as raw JSON, so a caller writes the quotes itself and can pass
    // null or leave out a size. source, target and fstype are put between quotes here and may hold
    // JSON escapes. A doubled brace is how fmt writes a single one.
    return fmt::format(R"({{"source":"{}","target":"{}","fstype":"{}","uuid":{},{},"options":{}}})",
                       source, target, fstype, uuid, sizes, options);
}

std::string findmnt(const std::vector<std::string>& records) {
    std::string out = R"({"filesystems":[)";
    // The comma goes before every record but the first, so an empty list still gives a valid empty
    // array.
    for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
    return out + "]}\n";
}

std::string device_json(std::string_view path, std::string_view uuid = "null",
                        std::string_view size = "1000", std::string_view mountpoints = "[null]",
                        std::string_view flags = R"("ro":false,"rm":false)",
                        std::string_view type = "disk", std::string_view model = "null") {
    // Only path and type are quoted here; the other arguments are raw JSON, and `flags` carries
    // two members at once. The default mount points, [null], are what lsblk prints for a device
    // that is mounted nowhere.
    return fmt::format(
        R"({{"path":"{}","pkname":null,"type":"{}","fstype":null,"uuid":{},"size":{},)"
        R"("mountpoints":{},{},"model":{},"tran":null}})",
        path, type, uuid, size, mountpoints, flags, model);
}

std::string lsblk(const std::vector<std::string>& records) {
    std::string out = R"({"blockdevices":[)";
    for (std::size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
    return out + "]}\n";
}

// Valid outputs without records, for tests that look at one side only. An empty text would not do
// in their place: for findmnt it is a Json error.
const std::string kNoDevices = lsblk({});
const std::string kNoMounts = findmnt({});

StorageListingPayload listed(const std::string& mounts, const std::string& devices) {
    auto listing = list_storage(mounts, devices);
    // ASSERT returns without a value and so cannot be used in a function that returns one. After
    // an error the test has already failed and goes on with an empty listing.
    EXPECT_TRUE(listing) << (listing ? "" : listing.error().message());
    return listing ? *listing : StorageListingPayload{};
}

std::vector<std::string> targets(const StorageListingPayload& listing) {
    std::vector<std::string> out;
    // Order and repeats are kept, so comparing this list checks the sorting as well as which
    // mounts were left out.
    for (const auto& m : listing.mounts) out.push_back(m.target);
    return out;
}

TEST(ListStorage, MapsTheCapturedOutputs) {
    const auto listing = listed(test_support::read_fixture("storage/findmnt-bookworm.json"),
                                test_support::read_fixture("storage/lsblk-bookworm.json"));
    EXPECT_FALSE(listing.truncated);
    ASSERT_EQ(listing.mounts.size(), 1u);
    const auto& root = listing.mounts[0];
    // The ids are written out in full here; building them with storage_id would let a change in
    // that function pass unnoticed.
    EXPECT_EQ(root.id, "5e5b49070f8e5b557941f5f31fe39d7340134b34e5e5531b255d782f62fe7d69");
    EXPECT_EQ(root.source, "/dev/vda");
    EXPECT_EQ(root.target, "/");
    EXPECT_EQ(root.filesystem_type, "ext4");
    EXPECT_EQ(root.filesystem_uuid, std::nullopt);
    EXPECT_EQ(root.total_bytes, 270553174016u);
    EXPECT_EQ(root.options.front(), "rw");
    EXPECT_EQ(root.options.back(), "resgid=65534");
    EXPECT_FALSE(root.read_only);

    ASSERT_EQ(listing.devices.size(), 2u);
    const auto& disk = listing.devices[0];  // /dev/vda sorts before /dev/zram0
    EXPECT_EQ(disk.id, "d0dffa7e12b54bada004f6eafeaf7723127a89fd61c8953a2421cca87f7670ee");
    EXPECT_EQ(disk.path, "/dev/vda");
    EXPECT_EQ(disk.device_type, "disk");
    EXPECT_EQ(disk.size_bytes, 274877906944u);
    EXPECT_EQ(disk.mount_points, std::vector<std::string>{"/"});
    EXPECT_EQ(disk.parent_name, std::nullopt);
    const auto& zram = listing.devices[1];
    EXPECT_EQ(zram.size_bytes, 0u);  // a size of 0 is kept
    EXPECT_TRUE(zram.mount_points.empty());
}

TEST(ListStorage, Identifiers) {
    // Both mounts have the target /T and the type F, so they sort as equal and keep the order
    // given, and their ids can differ only by what comes before these two.
    const auto listing = listed(
        findmnt(
            {mount_json("/dev/a", "/T", R"("U")", "\"rw\"", R"("size":1,"used":0,"avail":1)", "F"),
             mount_json("/dev/b", "/T", R"("")", "\"ro\"", R"("size":1,"used":0,"avail":1)", "F")}),
        lsblk({device_json("/dev/sda1", R"("U")", "1", "[]", R"("ro":false,"rm":false)", "part")}));
    ASSERT_EQ(listing.mounts.size(), 2u);
    // With a UUID the source does not count; an empty UUID is still the key.
    EXPECT_EQ(listing.mounts[0].id,
              "0198d4110ab4866aa8467b6266845074cc608a0141f34ac94af302d0b6caaa88");
    EXPECT_EQ(listing.mounts[0].filesystem_uuid, "U");
    EXPECT_EQ(listing.mounts[1].id,
              "ac6966b6b789d5650855cd964ec17e5dc046f9c1bdb3830059865f046b739918");
    EXPECT_EQ(listing.mounts[1].filesystem_uuid, std::nullopt);
    ASSERT_EQ(listing.devices.size(), 1u);
    EXPECT_EQ(listing.devices[0].id,
              "8a48c47ffa042de43a079df046e7261b07d2c65e9467ee06ee258f4529bd7bd5");
}

TEST(ListStorage, Options) {
    struct Case {
        std::string options;
        std::vector<std::string> pieces;
        bool read_only;
    };
    // The text is split at commas and empty pieces are dropped, so "rw,,noatime," gives two
    // options. read_only needs a piece that is exactly "ro": neither "ro-ish" nor " ro" with its
    // blank counts.
    const Case cases[] = {
        {"rw,,noatime,", {"rw", "noatime"}, false},
        {"ro,relatime", {"ro", "relatime"}, true},
        {"ro-ish,x", {"ro-ish", "x"}, false},
        {" rw, ro", {" rw", " ro"}, false},  // untrimmed
        {"", {}, false},
    };
    for (const auto& c : cases) {
        const auto listing = listed(
            findmnt({mount_json("/dev/a", "/m", "null", "\"" + c.options + "\"")}), kNoDevices);
        ASSERT_EQ(listing.mounts.size(), 1u) << c.options;
        EXPECT_EQ(listing.mounts[0].options, c.pieces) << c.options;
        EXPECT_EQ(listing.mounts[0].read_only, c.read_only) << c.options;
    }
}

TEST(ListStorage, DeviceTexts) {
    // /dev/a lists /b twice and an empty entry, which leaves /a and /b once sorted. Both mounts
    // have /dev/a as their source because a mount point that findmnt does not confirm would be
    // dropped, and the test would then say nothing about order or repeats.
    const auto listing =
        listed(findmnt({mount_json("/dev/a", "/a"), mount_json("/dev/a", "/b")}),
               lsblk({device_json("/dev/a", "null", "1", R"(["/b","/a","/b",""])",
                                  R"("ro":true,"rm":true)", "disk", R"("  Name  ")"),
                      device_json("/dev/b", "null", "1", "null", R"("ro":false,"rm":false)", "disk",
                                  R"("   ")"),
                      device_json("/dev/c", "null", "1", "[null]", R"("ro":false,"rm":false)",
                                  "disk", R"("\u00a0X Y\u2003")")}));
    ASSERT_EQ(listing.devices.size(), 3u);
    EXPECT_EQ(listing.devices[0].mount_points, (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(listing.devices[0].model, "Name");
    EXPECT_TRUE(listing.devices[0].read_only);
    EXPECT_TRUE(listing.devices[0].removable);
    EXPECT_TRUE(listing.devices[1].mount_points.empty());  // absent
    EXPECT_EQ(listing.devices[1].model, std::nullopt);
    EXPECT_TRUE(listing.devices[2].mount_points.empty());  // one null entry
    // The trimming goes by Unicode: the no-break space before the name and the em space after it
    // are removed like plain blanks, while the blank inside stays. A model of blanks alone, as
    // above, counts as absent.
    EXPECT_EQ(listing.devices[2].model, "X Y");
    // A repeated, empty or null mount point is no loss, so none of them sets truncated.
    EXPECT_FALSE(listing.truncated);
}

// A device's mount point is one only when findmnt mounts that very device there: lsblk splits a
// mount point at a line feed into pieces that may look like other paths.
TEST(ListStorage, KeepsTheMountPointsFindmntConfirms) {
    const std::string no_sizes = R"("size":null,"used":null,"avail":null)";
    // The device is /dev/a in every case, with `points` as its lsblk entries. To confirm a point,
    // a mount record must have the device path as its source, alone or followed by a directory in
    // brackets as for a bind mount; /dev/ab merely begins alike and does not count. [SWAP] is kept
    // without any record, and a record without sizes still confirms although it is not listed
    // itself.
    const struct {
        const char* name;
        std::vector<std::string> mounts;
        std::string points;
        // In the last case "/mnt/x\n/etc" reaches lsblk's list as "/mnt/x" and "/etc". The piece
        // /etc is a real target, but of /dev/b, so matching by target alone would wrongly give it
        // to /dev/a.
        std::vector<std::string> kept;
    } cases[] = {
        {"mounted there", {mount_json("/dev/a", "/x")}, R"(["/x"])", {"/x"}},
        {"a bind mount of a directory of it",
         {mount_json("/dev/a[/srv/data]", "/x")},
         R"(["/x"])",
         {"/x"}},
        {"swap", {}, R"(["[SWAP]"])", {"[SWAP]"}},
        {"a record without sizes",
         {mount_json("/dev/a", "/x", "null", "\"rw\"", no_sizes)},
         R"(["/x"])",
         {"/x"}},
        {"mounted nowhere", {}, R"(["/x"])", {}},
        {"another device there", {mount_json("/dev/b", "/x")}, R"(["/x"])", {}},
        {"a device whose path begins alike", {mount_json("/dev/ab", "/x")}, R"(["/x"])", {}},
        {"a target only shown alike", {mount_json("/dev/a", R"(/x\u0001)")}, R"(["/x\u0002"])", {}},
        {"the pieces of a line feed",
         {mount_json("/dev/a", R"(/mnt/n\nl)"), mount_json("/dev/a", R"(/mnt/x\n/etc)"),
          mount_json("/dev/b", "/etc")},
         R"(["/mnt/n", "l", "/mnt/x", "/etc"])",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing =
            listed(findmnt(c.mounts), lsblk({device_json("/dev/a", "null", "1", c.points)}));
        ASSERT_EQ(listing.devices.size(), 1u);
        EXPECT_EQ(listing.devices[0].mount_points, c.kept);
        // truncated has two causes here: a mount record that was left out, as the one without
        // sizes, or a point the device lost. Each case that keeps nothing had points to lose, so
        // an empty `kept` stands for the second cause.
        const bool mounts_left_out = listing.mounts.size() != c.mounts.size();
        EXPECT_EQ(listing.truncated, mounts_left_out || c.kept.empty());
    }
}

TEST(ListStorage, RecordsWithoutSizesAreLeftOut) {
    // One absent number is enough to leave a mount out: /b has used as null and /c lacks two
    // members, and both are treated alike. Neither is an error, unlike a size of the wrong type.
    const std::string sized = R"("size":1,"used":0,"avail":1)";
    const auto mounts =
        findmnt({mount_json("/dev/a", "/a", "null", "\"rw\"", sized),
                 mount_json("/dev/b", "/b", "null", "\"rw\"", R"("size":1,"used":null,"avail":1)"),
                 mount_json("/dev/c", "/c", "null", "\"rw\"", R"("size":1)")});
    auto listing = listed(mounts, kNoDevices);
    EXPECT_EQ(targets(listing), std::vector<std::string>{"/a"});
    EXPECT_TRUE(listing.truncated);

    // For a device a size of null leaves it out, while 0 is a valid size and keeps it.
    listing =
        listed(kNoMounts,
               lsblk({device_json("/dev/a", "null", "null"), device_json("/dev/b", "null", "0")}));
    ASSERT_EQ(listing.devices.size(), 1u);
    EXPECT_EQ(listing.devices[0].path, "/dev/b");
    EXPECT_TRUE(listing.truncated);
}

TEST(ListStorage, SortsBytewiseAndKeepsTheOrderOfEqualTargets) {
    // Bytewise order puts "/B" before "/a" and the accented letter, whose UTF-8 starts with 0xC3,
    // after all ASCII. "/a" comes before "/a b" because it is a prefix of it. The two mounts at /a
    // compare as equal, so keeping their input order takes a stable sort.
    const auto listing =
        listed(findmnt({mount_json("/dev/x", "/\u00e9"), mount_json("/dev/one", "/a"),
                        mount_json("/dev/y", "/B"), mount_json("/dev/two", "/a"),
                        mount_json("/dev/z", "/a b"), mount_json("/dev/w", "/")}),
               kNoDevices);
    EXPECT_EQ(targets(listing),
              (std::vector<std::string>{"/", "/B", "/a", "/a", "/a b", "/\u00e9"}));
    EXPECT_EQ(listing.mounts[2].source, "/dev/one");
    EXPECT_EQ(listing.mounts[3].source, "/dev/two");
    EXPECT_FALSE(listing.truncated);
}

TEST(ListStorage, SettlesRepeatedIdentifiers) {
    // A filesystem stacked twice on one target: the repeat is left out.
    auto listing = listed(findmnt({mount_json("/dev/a", "/m"), mount_json("/dev/b", "/m"),
                                   mount_json("/dev/a", "/m")}),
                          kNoDevices);
    // The third record has the source, target and type of the first and therefore the same id.
    // /dev/b shares only the target, so its id differs and it stays.
    ASSERT_EQ(listing.mounts.size(), 2u);
    EXPECT_EQ(listing.mounts[0].source, "/dev/a");
    EXPECT_EQ(listing.mounts[1].source, "/dev/b");
    EXPECT_TRUE(listing.truncated);

    // Two RAID1 members with one filesystem UUID: the later one is named by its path.
    const std::string uuid = R"("1b4e28ba-2fa1-11d2-883f-0016d3cca427")";
    const std::string part = R"("ro":false,"rm":false)";
    listing = listed(kNoMounts, lsblk({device_json("/dev/sdb1", uuid, "5", "[]", part, "part"),
                                       device_json("/dev/sda1", uuid, "5", "[]", part, "part")}));
    ASSERT_EQ(listing.devices.size(), 2u);
    EXPECT_FALSE(listing.truncated);
    EXPECT_EQ(listing.devices[0].path, "/dev/sda1");
    // lsblk gave sdb1 first, but the devices are sorted by path before ids are settled, so sda1
    // keeps the id made from the UUID. sdb1 falls back to its path and nothing is left out, hence
    // truncated is false.
    EXPECT_EQ(listing.devices[0].id, storage_id({"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "part"}));
    EXPECT_EQ(listing.devices[1].id, storage_id({"/dev/sdb1", "part"}));

    // The same device listed once under each parent is one device.
    listing = listed(kNoMounts, lsblk({device_json("/dev/md0"), device_json("/dev/md0")}));
    // Without a UUID the id is already made from the path, so falling back to the path cannot tell
    // the two records apart and the second is left out.
    EXPECT_EQ(listing.devices.size(), 1u);
    EXPECT_TRUE(listing.truncated);
}

TEST(ListStorage, CapsEachListAt512) {
    // 512 records fill a list exactly and must not read as truncated; 600 go past the cap.
    for (std::size_t count : {512u, 600u}) {
        std::vector<std::string> mounts;
        std::vector<std::string> devices;
        // The records run from the highest number down to 0, so number 511 can end the list only
        // if sorting comes before the cut. Testing i before lowering it lets the unsigned counter
        // stop after 0 without wrapping. Four padded digits make the order of the text that of the
        // numbers.
        for (std::size_t i = count; i-- > 0;) {
            mounts.push_back(mount_json("/dev/x", fmt::format("/m{:04}", i)));
            devices.push_back(device_json(fmt::format("/dev/d{:04}", i)));
        }
        const auto listing = listed(findmnt(mounts), lsblk(devices));
        ASSERT_EQ(listing.mounts.size(), 512u);
        ASSERT_EQ(listing.devices.size(), 512u);
        EXPECT_EQ(listing.truncated, count > 512);
        EXPECT_EQ(listing.mounts.back().target, "/m0511");
        EXPECT_EQ(listing.devices.back().path, "/dev/d0511");
    }
}

TEST(ListStorage, KeepsTheFirst32MountPointsOfADevice) {
    // The same two sides of a limit as above: 32 points just fit, and 40 lose eight.
    for (std::size_t count : {32u, 40u}) {
        std::string points = "[";
        // The points run from the highest number down. i + 1 < count is false only in the first
        // round, so that one gets no comma.
        for (std::size_t i = count; i-- > 0;)
            points += fmt::format(R"({}"/b{:02}")", i + 1 < count ? "," : "", i);
        points += "]";
        std::vector<std::string> mounts;
        for (std::size_t i = 0; i < count; ++i) {
            // Each point needs a mount record with /dev/vda as its source; without it the point
            // would be dropped as unconfirmed, and the cap would never be reached.
            mounts.push_back(mount_json("/dev/vda", fmt::format("/b{:02}", i)));
        }
        const auto listing =
            listed(findmnt(mounts), lsblk({device_json("/dev/vda", "null", "9", points)}));
        ASSERT_EQ(listing.devices.size(), 1u);
        const auto& kept = listing.devices[0].mount_points;
        ASSERT_EQ(kept.size(), 32u);
        EXPECT_EQ(kept.front(), "/b00");
        EXPECT_EQ(kept.back(), "/b31");
        // Forty mounts are far below the cap of 512, so truncated can come only from the points
        // the device lost.
        EXPECT_EQ(listing.truncated, count > 32);
    }
}

TEST(ListStorage, ReadingErrors) {
    const std::string good_mounts = findmnt({mount_json("/dev/a", "/a")});
    const std::string good_devices = lsblk({device_json("/dev/a")});
    // Each pair breaks one side and leaves the other good, so the error must come from the broken
    // side. Types are strict: a size may not be text or negative, and a flag must be a JSON
    // boolean, so neither "0" nor 0 passes. The last pair repeats a key within one object, which
    // many JSON readers accept.
    const std::pair<std::string, std::string> cases[] = {
        {"", good_devices},
        {good_mounts + "x", good_devices},  // text after the value
        {good_mounts, good_devices + "{}"},
        {R"({"filesystems":null})", good_devices},
        {findmnt(
             {mount_json("/dev/a", "/a", "null", "\"rw\"", R"("size":"1","used":0,"avail":1)")}),
         good_devices},  // a size as a string
        {good_mounts, lsblk({device_json("/dev/a", "null", "1", "[]", R"("ro":"0","rm":false)")})},
        {good_mounts, lsblk({device_json("/dev/a", "null", "1", "[]", R"("ro":0,"rm":false)")})},
        {good_mounts, lsblk({device_json("/dev/a", "null", "-1")})},
        {good_mounts, R"({"blockdevices":[{"path":"/dev/a"}]})"},  // required members missing
        {R"({"filesystems":[],"filesystems":[]})", good_devices},
    };
    for (const auto& [mounts, devices] : cases) {
        auto listing = list_storage(mounts, devices);
        // The cases have no names, so both inputs are printed to tell which one failed.
        ASSERT_FALSE(listing) << mounts << devices;
        EXPECT_EQ(listing.error(), StorageErrorKind::Json) << mounts << devices;
    }
}

// A record that breaks its rule is left out; the records beside it are all listed and
// `truncated` tells of the missing one.
TEST(ListStorage, LeavesOutRecordsThatBreakTheirRule) {
    const std::string good_mount = mount_json("/dev/b", "/b");
    const std::string good_device = device_json("/dev/b");
    // The bad record stands first and beside a good one, and the other side holds only a good one,
    // so all cases share one expected result: /b as the only mount and /dev/b as the only device.
    // The byte 0xFF never occurs in UTF-8. In a source or a device path it costs the record,
    // whereas in a mount point it is replaced for display.
    const struct {
        const char* name;
        std::string mounts;
        std::string devices;
    } cases[] = {
        {"used above size",
         findmnt({mount_json("/dev/a", "/a", "null", "\"rw\"", R"("size":1,"used":2,"avail":0)"),
                  good_mount}),
         lsblk({good_device})},
        {"a repeated option",
         findmnt({mount_json("/dev/a", "/a", "null", "\"rw,rw\""), good_mount}),
         lsblk({good_device})},
        {"a relative target", findmnt({mount_json("/dev/a", "relative"), good_mount}),
         lsblk({good_device})},
        {"a device outside /dev", findmnt({good_mount}),
         lsblk({device_json("/sys/a"), good_device})},
        {"a source not UTF-8", findmnt({mount_json("/dev/\xff", "/a"), good_mount}),
         lsblk({good_device})},
        {"a device path not UTF-8", findmnt({good_mount}),
         lsblk({device_json("/dev/\xff"), good_device})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing = listed(c.mounts, c.devices);
        EXPECT_TRUE(listing.truncated);
        EXPECT_EQ(targets(listing), std::vector<std::string>{"/b"});
        ASSERT_EQ(listing.devices.size(), 1u);
        EXPECT_EQ(listing.devices[0].path, "/dev/b");
    }
}

// Any user with fusermount3 picks mount points of any bytes. As findmnt and lsblk 2.38 print
// them: raw bytes that are not UTF-8, control characters escaped, and lsblk splitting a mount
// point at a line feed into two entries, neither of which findmnt confirms.
TEST(ListStorage, ShowsMountPointsOfAnyBytes) {
    const std::string odd =
        "/tmp/mnt_\xff"
        "x";
    const auto listing = listed(findmnt({mount_json("/dev/vda[/tmp]", odd),
                                         mount_json("/dev/vda[/tmp]", R"(/tmp/mnt_a\nb\tc\u0001)"),
                                         mount_json("/dev/vda", "/")}),
                                lsblk({device_json("/dev/vda", "null", "1000",
                                                   R"(["/tmp/mnt_)"
                                                   "\xff"
                                                   R"(x", "/tmp/mnt_a", "b\tc\u0001", "/"])")}));
    // The byte 0xFF, the line feed, the tab and the character U+0001 are each shown as one U+FFFD.
    // In bytes that character starts with 0xEF, which is why the name beginning with "a" sorts
    // first.
    EXPECT_EQ(targets(listing), (std::vector<std::string>{"/", "/tmp/mnt_a\uFFFDb\uFFFDc\uFFFD",
                                                          "/tmp/mnt_\uFFFDx"}));
    // The id is made of the bytes findmnt printed, so two targets shown alike stay two mounts.
    const auto shown =
        std::ranges::find(listing.mounts, "/tmp/mnt_\uFFFDx", &StorageMountPayload::target);
    ASSERT_NE(shown, listing.mounts.end());
    EXPECT_EQ(shown->id, storage_id({"/dev/vda[/tmp]", odd, "ext4"}));
    EXPECT_NE(shown->id, storage_id({"/dev/vda[/tmp]", shown->target, "ext4"}));
    // The device stays: the mount point that is not UTF-8 shown, the pieces lsblk split the
    // other into left out and told of.
    ASSERT_EQ(listing.devices.size(), 1u);
    EXPECT_EQ(listing.devices[0].mount_points, (std::vector<std::string>{"/", "/tmp/mnt_\uFFFDx"}));
    EXPECT_TRUE(listing.truncated);

    // Two mount points shown alike are one entry of the device.
    const auto alike = listed(
        findmnt({mount_json("/dev/vda", R"(/m\u0001)"), mount_json("/dev/vda", R"(/m\u0002)"),
                 mount_json("/dev/vda",
                            "/m"
                            "\xff")}),
        lsblk({device_json("/dev/vda", "null", "1000",
                           R"(["/m\u0001", "/m\u0002", "/m)"
                           "\xff"
                           R"("])")}));
    ASSERT_EQ(alike.devices.size(), 1u);
    EXPECT_EQ(alike.devices[0].mount_points, std::vector<std::string>{"/m\uFFFD"});
    // Merging entries that look alike does not count as leaving something out. It also shows that
    // all three mounts were listed, since dropping one would have set the flag.
    EXPECT_FALSE(alike.truncated);
}

}  // namespace
}  // namespace quorvane::storage
