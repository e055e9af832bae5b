#pragma once

// The container inventory: the containers, images, networks and volumes of the machine's docker
// or podman, read through the engine's own command-line program. It runs in whichever process
// asks for it, with that process's identity, environment and working directory: as root in the
// root helper, as a login user in that user's worker.

#include "core/command/runner.hpp"
#include "core/containers/container_error.hpp"
#include "core/containers/engine_choice.hpp"
#include "core/payloads/containers_records.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::containers {

// Standard output one listing command may print.
inline constexpr std::size_t kMaxListingOutputBytes = 2'097'152;

// Where the engine is looked for and how its commands are bounded. The defaults are the
// per-user path's; `for_root()` gives the root helper's. Tests point them at their own trees.
struct InventoryOptions {
    std::vector<std::filesystem::path> search_directories{"/usr/bin", "/usr/local/bin", "/bin",
                                                          "/home/linuxbrew/.linuxbrew/bin"};
    EngineTrust trust = EngineTrust::RegularFile;
    // Each listing runs as `timeout 20s <engine> ...` when this is a regular file (looked at
    // anew for every command), else as the engine alone.
    std::filesystem::path timeout_program{"/usr/bin/timeout"};
    std::string time_limit{"20s"};
    // The agent's own bound on each listing, whatever the time-limit program does: without it,
    // or with an engine that ignores its SIGTERM, a stuck engine would hold the caller for good.
    // On expiry the command's whole process group is killed and the listing failed.
    std::chrono::milliseconds listing_bound{25'000};

    // As root only the root-owned system directories count, and in them only files that no
    // other account could have written.
    static InventoryOptions for_root() {
        InventoryOptions options;
        options.search_directories = {"/usr/bin", "/usr/local/bin", "/bin"};
        options.trust = EngineTrust::RootOwned;
        return options;
    }
};

// The four listings, in the order they run: the arguments after the engine's path. In the
// format arguments "\t" is the two characters backslash and t, which the engine expands.
std::vector<std::string> containers_arguments();
std::vector<std::string> images_arguments();
std::vector<std::string> networks_arguments();
std::vector<std::string> volumes_arguments();

// Runs one listing of `engine` and returns its standard output. The checks come in this order:
// the exit (anything but status 0, the time limits included, is `CommandFailed`), the size of
// standard output (`OutputTooLarge`), UTF-8 (`InvalidOutput`); a command that cannot be started
// or read is `Io`. Standard input is the null device and standard error is dropped.
Result<std::string> run_with_timeout(command::Runner& runner, const InventoryOptions& options,
                                     const EngineProgram& engine, std::vector<std::string> args);

// Chooses the engine, runs the four listings one after another, leaves out the records that
// break their rules or repeat a key, and checks the listing (at most 4096 records a list). The
// first error ends it; no later command runs and nothing partial is returned. The default
// options are the per-user ones the worker runs with, as the user.
Result<payloads::ContainersListingPayload> list_containers_via_cli(
    command::Runner& runner, const InventoryOptions& options = {});

}  // namespace quorvane::containers
