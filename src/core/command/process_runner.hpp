#pragma once

#include "core/command/runner.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::command {

// Runs programs as child processes (posix_spawn, argv only, never a shell). Each child leads its
// own process group, so a timeout kills everything it started.
class ProcessRunner final : public Runner {
public:
    ProcessRunner() = default;
    // Tests point the fixed paths at a directory of stub programs: each tool is then looked up
    // as <directory>/<name>. The daemon never uses this.
    explicit ProcessRunner(std::filesystem::path tool_directory);

    Result<Output> run(const Invocation& invocation) override;

private:
    std::filesystem::path tool_directory_;
};

}  // namespace quorvane::command
