#pragma once

// The kernel's table of a process's mounts (/proc/<pid>/mountinfo), decoded strictly: a daemon
// shell is started only when every line reads, since a line skipped could be the one mount that
// shows the state directory again.

#include <boost/system/result.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::mount_plan {

template <class T>
using TextResult = boost::system::result<T, std::string>;

// One line of the table, its texts decoded (the kernel writes a space, tab, line feed and
// backslash of a name as \ooo).
struct MountEntry {
    std::uint64_t id = 0;      // as statx's STATX_MNT_ID and name_to_handle_at give it
    std::uint64_t parent = 0;  // the mount this one is mounted on
    std::uint32_t major = 0;   // the file system's device, as the table gives it (for btrfs not
    std::uint32_t minor = 0;   // the st_dev of its files)
    std::string root;          // the directory of the file system that is mounted
    std::string mount_point;   // where, in this process's tree
    std::string type;          // "ext4", "overlay", "fuse.sshfs", …
    std::string source;
    // The file system's own options, split at the commas the kernel wrote, then each decoded (a
    // comma inside a value is written as \054, so it stays within its option).
    std::vector<std::string> super_options;
};

using MountTable = std::vector<MountEntry>;

// Every line of `text`, or why one does not decode: a line must have all its fields, numbers
// where numbers belong, only \ooo escapes of bytes (a backslash is always written escaped), no
// NUL once decoded, and an absolute mount point.
TextResult<MountTable> parse_mount_table(std::string_view text);

// The layers of an overlay, as its options name them: each `lowerdir` piece (split at the
// colons its mounter did not escape, with their backslash escapes undone; the data-only layers
// after "::" included), each `lowerdir+` and `datadir+`, and `upperdir`. Fails when the entry
// names no lower layer or a layer is not an absolute path (a relative one was taken from its
// mounter's working directory, which is not known).
TextResult<std::vector<std::string>> overlay_layers(const MountEntry& overlay);

}  // namespace quorvane::mount_plan
