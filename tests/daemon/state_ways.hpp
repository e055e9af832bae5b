#pragma once

// Ways to the agent's state directory that its path does not name, made as root in the agent's
// private mount namespace before it starts (AreaAgentOptions::in_namespace): the attacks that
// the daemon's own file routes and its shells must both refuse. Each leaves work/expected, a copy
// of credentials.json readable by all, to compare with, and work/plain/ordinary ("ordinary"), a
// file on a mount of its own that both must still read.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::daemon_test {

// credentials.json bound alone at work/single; overlays at work/merged-<name> whose lower layer
// is the state directory's parent: named (parent), behind a 0700 directory (hidden), mounted
// over since (over), unmounted and removed since (gone).
bool make_overlay_ways(const std::filesystem::path& work);

// Overlays that show the state directory though no layer's name leads there now, at
// work/merged-<name>: an image's (lowerdir+= a bind of the state directory's parent kept in a
// private directory of mode 0000, then unmounted, and a datadir+=), and three whose lower layer's
// name was retargeted since: the bind it named unmounted with its directory left (unbound),
// moved elsewhere with mount --move (moved), a symbolic link it named pointed elsewhere (linked).
bool make_retargeted_ways(const std::filesystem::path& work);

// How an image-based system's /usr is made: a read-only overlay whose lower layer (here a bind
// of the machine's /usr) stands nowhere once it is mounted, stays in a private directory of mode
// 0000, or is given as lowerdir+= beside a datadir+= and then unmounted.
enum class ImageShape { LowerGone, LowerIn0000, LowerdirPlus };
// /usr made such an overlay (over itself, as system extensions are merged).
bool make_image_usr(const std::filesystem::path& work, ImageShape shape);

// The state directory on an overlay of its own (work/state), its files copied up: the lower
// layer work/layer-lower and the upper layer work/layer-upper each hold a copy of them.
bool put_state_on_overlay(const std::filesystem::path& work);

// The state directory in a subvolume of a loop btrfs (work/btrfs/vol/state, bound to
// work/state), with a read-only snapshot of that subvolume at work/btrfs/snap.
bool put_state_on_btrfs(const std::filesystem::path& work);
// As put_state_on_btrfs, and snapshots whose chain of sources does not lead to the state
// directory's subvolume, each in work/btrfs: orphan, a writable snapshot of a snapshot that was
// deleted since; behind-hidden, a snapshot of a snapshot in a directory of mode 0700.
bool put_state_on_btrfs_with_broken_chains(const std::filesystem::path& work);
// From outside, in the namespace of the process `pid`, after the agent drew its plan: a
// snapshot of the state directory's subvolume (work/btrfs/late-source), and a snapshot of that
// one (work/btrfs/late).
bool snapshot_later(const std::filesystem::path& work, int pid);
// Why btrfs cannot be used here (no loop devices, no mkfs.btrfs, no btrfs in the kernel).
std::optional<std::string> btrfs_unavailable();

}  // namespace quorvane::daemon_test
