#pragma once

#include "core/base/fd.hpp"
#include "core/files/file_error.hpp"
#include "core/files/resolve.hpp"
#include "core/mount_plan/guard.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::files {

// A directory known by its device and inode, so that no other name for it (a link, a bind
// mount, a path through "..") can pass for something else.
struct DirectoryIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// What a file operation must never reach, or nothing. The daemon runs as the account that owns
// its state directory (every client's secret, the TLS and relay keys), so its file operations
// refuse whatever leads there: the directory under any name, and every other way the plan of the
// mount table shows (core/mount_plan/guard.hpp). The root helper, which the daemon cannot
// impersonate anyway, and the per-user worker guard nothing.
struct Protection {
    std::shared_ptr<const mount_plan::Guard> guard;
    // With a guard, no path passes through a magic link of procfs (core/files/resolve.hpp): a
    // process's root, working directory or descriptors lead into its own view of the system,
    // which the plan does not describe. Tests choose the walk that kernels without openat2 use.
    LinkWalk walk = LinkWalk::Kernel;

    // The identity of `directory` now (following links), without a plan of the mounts.
    static Result<Protection> of(const std::filesystem::path& directory);
    // The plan as of a request that starts now; `InternalState` when there is none (the mount
    // table cannot be read or decoded), which refuses the request.
    static Result<Protection> current(mount_plan::PlanKeeper& keeper);
    static Protection none() { return {}; }
};

// The identity of what `fd` refers to.
DirectoryIdentity identity_of(const struct stat& status) noexcept;

// A directory opened by its path, following links, for use with the *at calls and for reading:
// `NotDirectory` when the path names something else, `Io` when it cannot be opened, `Protected`
// when a guarded path passes through a magic link.
Result<base::Fd> open_directory(const char* path, const Protection& protection);
Result<base::Fd> open_directory_at(int parent, const char* name, bool follow,
                                   const Protection& protection);

// `Protected` when the directory on `fd` is the state directory or a copy of it, lies below one,
// or lies on (or below) a mount the plan covers whole, judged by the directories reached through
// ".." from the descriptor up to the root. Each check here asks the plan one question about one
// descriptor (mount_plan::Guard::refuses), which answers it whole.
Result<void> check_directory(int fd, const Protection& protection);

// `Protected` when the entry `name` of the (already checked) directory `parent` is refused
// itself: the state directory or a copy, a mount covered whole (a file bound alone), another
// name of one of its files. An entry that cannot be read passes: the operation reports it.
Result<void> check_entry(int parent, const char* name, const Protection& protection);

// `Protected` when the opened file `fd` is refused as an entry is (checked again on the
// descriptor, so that nothing put in the entry's place meanwhile passes).
Result<void> check_opened(int fd, const Protection& protection);

// Whether the directory opened as `fd` is refused itself (not what lies above it).
Result<void> check_directory_alone(int fd, const Protection& protection);

// The parent of an entry, opened (links followed) and checked, and the entry's name within it.
struct Located {
    base::Fd parent;
    std::string name;
};

// Opens the parent of `path` and checks that neither it nor the entry lies in the protected
// directory, nor is reached through a magic link. The root has no parent (`InvalidPath`). A parent
// that is not a directory is `NotDirectory` when `parent_kind` is set, else the system's
// not-a-directory error, as a call on the whole path would report it.
Result<Located> locate_entry(std::string_view path, const Protection& protection,
                             bool parent_kind = false);

}  // namespace quorvane::files
