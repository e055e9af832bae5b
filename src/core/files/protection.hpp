#pragma once

#include "core/base/fd.hpp"
#include "core/files/file_error.hpp"

#include <sys/stat.h>

#include <filesystem>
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

// The directory whose contents a file operation must never reach, or none. The daemon runs as
// the account that owns its state directory (every client's secret, the TLS and relay keys), so
// its file operations refuse anything that lies there; the root helper, which the daemon cannot
// impersonate anyway, guards nothing.
struct Protection {
    std::optional<DirectoryIdentity> state_directory;

    // Reads the identity of `directory` now (following links).
    static Result<Protection> of(const std::filesystem::path& directory);
    static Protection none() { return {}; }
};

// The identity of what `fd` refers to.
DirectoryIdentity identity_of(const struct stat& status) noexcept;

// A directory opened by its path, following links, for use with the *at calls and for reading:
// `NotDirectory` when the path names something else, `Io` when it cannot be opened.
Result<base::Fd> open_directory(const char* path);
Result<base::Fd> open_directory_at(int parent, const char* name, bool follow);

// `Protected` when the directory on `fd` is the state directory or lies below it, judged by the
// directories reached through ".." from the descriptor up to the root.
Result<void> check_directory(int fd, const Protection& protection);

// `Protected` when the entry `name` of the (already checked) directory `parent` is the state
// directory itself. An entry that cannot be read passes: the operation reports it.
Result<void> check_entry(int parent, const char* name, const Protection& protection);

// The parent of an entry, opened (links followed) and checked, and the entry's name within it.
struct Located {
    base::Fd parent;
    std::string name;
};

// Opens the parent of `path` and checks that neither it nor the entry lies in the protected
// directory. The root has no parent (`InvalidPath`). A parent that is not a directory is
// `NotDirectory` when `parent_kind` is set, else the system's not-a-directory error, as a call on
// the whole path would report it.
Result<Located> locate_entry(std::string_view path, const Protection& protection,
                             bool parent_kind = false);

// An `Io` error of the current errno.
inline FileError os_failure(int error_number) {
    return FileError{FileErrorKind::Io, Cause::os_errno(error_number)};
}

}  // namespace quorvane::files
