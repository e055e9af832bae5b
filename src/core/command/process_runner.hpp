#pragma once

#include "core/command/runner.hpp"

#include <filesystem>
#include <map>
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

    // What tests change about the programs. The daemon never uses this.
    struct TestSetup {
        // Not empty: each tool is looked up as <directory>/<name>.
        std::filesystem::path tool_directory{};
        // Inserted right after the program, before the invocation's own arguments: the
        // arguments that point a real tool at a test root (`--installroot=ROOT`, `--root ROOT`),
        // so the rest of the command line stays the one the agent runs.
        std::map<Tool, std::vector<std::string>> leading_args{};
    };
    explicit ProcessRunner(TestSetup setup);

    Result<Output> run(const Invocation& invocation) override;
    bool has_program(Tool tool) const override;

private:
    TestSetup setup_;
};

}  // namespace quorvane::command
