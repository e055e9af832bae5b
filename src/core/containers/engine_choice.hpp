#pragma once

// Finding the engine's program: docker or podman, looked for in a list of directories.

#include "core/payloads/containers_records.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace quorvane::containers {

// The part of docker's program file that is read to tell a podman wrapper from docker.
inline constexpr std::size_t kSniffBytes = 4096;

// Which candidate counts as found.
enum class EngineTrust {
    // Any regular file, symbolic links followed; the execute bit is not looked at. For the
    // per-user path, where the engine runs with the user's own rights.
    RegularFile,
    // As root: also the file and every directory of its real path up to / owned by root and
    // writable by neither group nor others, so that no unprivileged account could have put or
    // changed what root runs. The result is that real path, the file that was checked.
    RootOwned,
};

struct EngineProgram {
    payloads::ContainerEngine engine = payloads::ContainerEngine::Docker;
    std::filesystem::path path;
};

// The first candidate <directory>/<name> that counts as found, in the order of `directories`.
std::optional<std::filesystem::path> find_engine_executable(
    std::string_view name, std::span<const std::filesystem::path> directories, EngineTrust trust);

// A regular file is at `path` (links followed).
bool regular_file_at(const std::filesystem::path& path);

// True when the head of a docker program file names podman: "podman" in any letter case within
// its first kSniffBytes bytes.
bool names_podman(std::string_view head) noexcept;

// docker, unless podman is found too and docker's file names podman, in which case podman's own
// program; the one found when only one is; nothing when neither is.
std::optional<EngineProgram> choose_engine(std::span<const std::filesystem::path> directories,
                                           EngineTrust trust);

}  // namespace quorvane::containers
