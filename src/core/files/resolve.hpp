#pragma once

// Paths opened without passing through a magic link of procfs: /proc/<pid>/root, cwd, exe,
// fd/<n>, map_files/<range>, ns/<name>, and the same below task/<tid>. Such a link leads into
// another process's view of the system (the private copy of the tree a sandbox starts from,
// say), where the daemon's own judgement of its mounts does not hold. The ordinary links of
// procfs (/proc/self, /proc/thread-self, /proc/mounts) are followed as any other.

#include "core/base/fd.hpp"
#include "core/files/file_error.hpp"

namespace quorvane::files {

// How a walk keeps out of magic links, strongest first.
enum class LinkWalk {
    // The kernel resolves the whole path with openat2's RESOLVE_NO_MAGICLINKS (Linux 5.6);
    // where it has no openat2, the walk goes by components.
    Kernel,
    // One component at a time, each opened without following it; a link is read and its text
    // followed here, at most 40 of them as the kernel does, and a link that lies in a procfs
    // directory other than procfs's own root is refused before it is read.
    Components,
};

// Opens `path` from `at` (AT_FDCWD, or a directory descriptor) as openat(2) with O_PATH,
// O_CLOEXEC and `flags` (nothing, O_NOFOLLOW, O_DIRECTORY) would, except that the walk never
// follows a magic link: such a path is `Protected`, whatever lies behind the link. Everything
// else fails with the system's error as openat(2) reports it (ELOOP for a loop of links).
Result<base::Fd> open_without_magic_links(int at, const char* path, int flags, LinkWalk walk);

// `Protected` when the entry `name` of the directory `parent` is a magic link itself, or, when
// `name` ends in a slash (so that the system follows the entry), when following it passes
// through one. An entry that cannot be read passes: the operation reports it.
Result<void> check_entry_link(int parent, const char* name, LinkWalk walk);

}  // namespace quorvane::files
