/*
 * Pins how the text of a mountinfo table becomes MountEntry values, and how the layers of an
 * overlay are read from its super options. parse_mount_table splits and unescapes each line and
 * refuses the whole table at the first bad one, naming its number. overlay_layers works on options
 * decoded that way, so it handles only the overlay's own backslash escapes. The two levels of
 * escaping must stay apart, or a comma or colon inside a path would split it.
 */
#include "core/mount_plan/mount_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::mount_plan {
namespace {

using Strings = std::vector<std::string>;

TEST(ParseMountTable, ReadsEveryFieldOfACapturedTable) {
    const auto table =
        parse_mount_table(test_support::read_fixture("mount_plan/mountinfo-ways.txt"));
    ASSERT_TRUE(table) << table.error();
    ASSERT_EQ(table->size(), 15U);

    const auto& root = table->front();
    EXPECT_EQ(root.id, 22U);
    EXPECT_EQ(root.parent, 1U);
    EXPECT_EQ(root.major, 253U);
    EXPECT_EQ(root.minor, 0U);
    EXPECT_EQ(root.root, "/");
    EXPECT_EQ(root.mount_point, "/");
    EXPECT_EQ(root.type, "xfs");
    EXPECT_EQ(root.source, "/dev/mapper/fedora-root");
    // These are the options after the separator, in the order of the line; the ones of the mount
    // itself, before the separator, must not be mixed in.
    EXPECT_EQ(root.super_options, (Strings{"rw", "seclabel", "attr2", "inode64", "logbufs=8",
                                           "logbsize=32k", "noquota"}));

    const struct {
        std::size_t line;
        std::string root;
        std::string mount_point;
        std::string type;
        std::string source;
    } cases[] = {
        {6, "net:[4026532290]", "/run/netns/blue", "nsfs", "nsfs"},
        // Two optional fields before the separator.
        {7, "/var/lib/quorvane-linux-agent", "/mnt/alias", "xfs", "/dev/mapper/fedora-root"},
        {9, "/var", "/srv/old var", "xfs", "/dev/mapper/fedora-root"},
        {14, "/", "/home/ann/remote", "fuse.sshfs", "ann@host:/var/lib"},
        // An empty source, and a line feed in the mount point.
        {15, "/", "/srv/line\nfeed", "tmpfs", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto& entry = (*table)[c.line - 1];
        EXPECT_EQ(entry.root, c.root);
        EXPECT_EQ(entry.mount_point, c.mount_point);
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.source, c.source);
    }
    // An escaped comma stays inside its option; the backslash before the colon is the
    // overlay's own escape, kept for overlay_layers.
    EXPECT_EQ((*table)[10].super_options,
              (Strings{"ro", "lowerdir=/var/lib:/srv/e\\:f,g::/srv/data", "uuid=on"}));
    // A text without lines is a valid table, unlike the single empty line refused in the next
    // test.
    EXPECT_TRUE(parse_mount_table(""));
}

TEST(ParseMountTable, RefusesTheWholeTableForOneLineThatDoesNotDecode) {
    const std::string good = "22 1 253:0 / / rw,relatime shared:1 - xfs /dev/vda rw\n";
    // An escape is a backslash and exactly three octal digits that make a byte from 1 to 255: \400
    // would be 256, and \000 would end a path early. The minor 4294967296 is 2^32, one more than
    // 32 bits hold. The line cut off has all its fields and lacks only the line feed.
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"no separator", "23 22 0:21 / /proc rw proc proc rw\n"},
        {"nothing after the separator but the type", "23 22 0:21 / /proc rw - proc\n"},
        {"too few fields", "23 22 0:21 / /proc - proc proc rw\n"},
        {"an id that is no number", "2x 22 0:21 / /proc rw - proc proc rw\n"},
        {"a negative parent", "23 -22 0:21 / /proc rw - proc proc rw\n"},
        {"no minor", "23 22 0 / /proc rw - proc proc rw\n"},
        {"a minor beyond 32 bits", "23 22 0:4294967296 / /proc rw - proc proc rw\n"},
        {"an escape of two digits", "23 22 0:21 / /pr\\04 rw - proc proc rw\n"},
        {"an escape of a digit that is not octal", "23 22 0:21 / /pr\\048 rw - proc proc rw\n"},
        {"an escape beyond a byte", "23 22 0:21 / /pr\\400 rw - proc proc rw\n"},
        {"an escaped NUL", "23 22 0:21 / /pr\\000oc rw - proc proc rw\n"},
        {"a bare backslash", "23 22 0:21 / /pr\\oc rw - proc proc rw\n"},
        {"a bad escape in the options", "23 22 0:21 / /proc rw - proc proc rw,a=\\9\n"},
        {"a relative mount point", "23 22 0:21 / proc rw - proc proc rw\n"},
        {"an empty root", "23 22 0:21  /proc rw - proc proc rw\n"},
        {"an empty line", "\n"},
        {"a line cut off", "23 22 0:21 / /proc rw - proc proc rw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool whole_line = c.line.ends_with('\n');
        const auto table = parse_mount_table(good + c.line + (whole_line ? good : ""));
        ASSERT_FALSE(table);
        const std::string cut = "line 2 of the mount table is cut off";
        const std::string broken = "line 2 of the mount table does not decode";
        EXPECT_EQ(table.error(), whole_line ? broken : cut);
    }
}

TEST(OverlayLayers, NamesEachLayerAsTheOverlayReadsIt) {
    // Layers come out as lower, data-only, then upper; the work directory is not a layer. In
    // lowerdir a colon separates paths and a backslash escapes, so the text /a\:b:/c\\d names /a:b
    // and /c\d. A value of lowerdir+= or datadir+= is one whole path, in which both characters
    // stand for themselves.
    const struct {
        const char* name;
        Strings options;
        Strings layers;
    } cases[] = {
        {"lower, upper and work",
         {"rw", "lowerdir=/l1:/l2", "upperdir=/u", "workdir=/w", "uuid=on"},
         {"/l1", "/l2", "/u"}},
        {"an escaped colon and backslash", {"ro", "lowerdir=/a\\:b:/c\\\\d"}, {"/a:b", "/c\\d"}},
        {"data-only layers after two colons", {"ro", "lowerdir=/l::/d1:/d2"}, {"/l", "/d1", "/d2"}},
        {"layers added one by one, taken as given",
         {"ro", "lowerdir+=/a:b", "lowerdir+=/c\\d", "datadir+=/e"},
         {"/a:b", "/c\\d", "/e"}},
        {"an upper layer with an escape",
         {"rw", "lowerdir=/l", "upperdir=/u\\\\p"},
         {"/l", "/u\\p"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the type and the super options are set, as the layers must follow from these alone.
        MountEntry overlay;
        overlay.type = "overlay";
        overlay.super_options = c.options;
        const auto layers = overlay_layers(overlay);
        ASSERT_TRUE(layers) << layers.error();
        EXPECT_EQ(*layers, c.layers);
    }
}

TEST(OverlayLayers, RefusesLayersItCannotName) {
    // Neither an upper nor a data-only layer stands in for a lower one. One relative path refuses
    // the whole list, even after a good one: /l:rel/dir yields an error that names rel/dir, not a
    // list with /l alone.
    const struct {
        const char* name;
        Strings options;
        std::string why;
    } cases[] = {
        {"no lower layer", {"rw", "upperdir=/u", "workdir=/w"}, "no lower layer is named"},
        {"only a data layer", {"ro", "datadir+=/d"}, "no lower layer is named"},
        {"an empty lowerdir", {"ro", "lowerdir="}, "no lower layer is named"},
        {"a relative lower layer",
         {"ro", "lowerdir=/l:rel/dir"},
         "the layer rel/dir is not an absolute path"},
        {"a relative upper layer",
         {"rw", "lowerdir=/l", "upperdir=up"},
         "the layer up is not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MountEntry overlay;
        overlay.type = "overlay";
        overlay.super_options = c.options;
        const auto layers = overlay_layers(overlay);
        ASSERT_FALSE(layers);
        EXPECT_EQ(layers.error(), c.why);
    }
}

}  // namespace
}  // namespace quorvane::mount_plan
