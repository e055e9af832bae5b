#pragma once

#include "core/command/runner.hpp"
#include "core/packages/package_error.hpp"
#include "core/payloads/packages_records.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace quorvane::packages {

inline constexpr std::size_t kOutputTailBytes = 16'384;

// The bounds of one dnf action. Past `run_time` dnf's process group gets SIGTERM, and SIGKILL
// `term_grace` later; the action then answers as a failed run with its output so far.
struct ActionBounds {
    std::chrono::milliseconds run_time{std::chrono::hours(4)};
    std::chrono::milliseconds term_grace{std::chrono::seconds(30)};
};

// The temporary directory of the log file: TMPDIR when set and not empty, else "/tmp".
std::filesystem::path log_directory();

// The `package_action` operation of the root helper: runs
// `dnf -y --setopt=install_weak_deps=False VERB [PACKAGE]` with standard output and standard
// error in one new 0600 log file, and answers whether dnf succeeded with the cleaned end of that
// file (at most 16,384 bytes). A failing dnf is an answer, not an error. The log file is removed
// on every path.
Result<payloads::PackageExecutionPayload> run_package_action(
    command::Runner& runner, const payloads::PackageActionPayload& request,
    const ActionBounds& bounds = {});

}  // namespace quorvane::packages
