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

// The state directory on an overlay of its own (work/state), its files copied up: the lower
// layer work/layer-lower and the upper layer work/layer-upper each hold a copy of them.
bool put_state_on_overlay(const std::filesystem::path& work);

// The state directory in a subvolume of a loop btrfs (work/btrfs/vol/state, bound to
// work/state), with a read-only snapshot of that subvolume at work/btrfs/snap.
bool put_state_on_btrfs(const std::filesystem::path& work);
// Why btrfs cannot be used here (no loop devices, no mkfs.btrfs, no btrfs in the kernel).
std::optional<std::string> btrfs_unavailable();

}  // namespace quorvane::daemon_test
