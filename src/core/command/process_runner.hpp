#pragma once

#include "core/command/runner.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvane::command {

// Where a tool is installed on this machine: its fixed path when that is an executable file,
// else its fallback; NotFound when neither is. For a program started outside ProcessRunner.
Result<std::string> installed_path(Tool tool);

// Runs programs as child processes (spawn_child, argv only, never a shell). Each child leads its
// own process group, so a timeout kills everything it started.
class ProcessRunner final : public Runner {
public:
    // What tests change; the daemon never uses it.
    struct TestSetup {
        // Each tool is looked up as <directory>/<name>, so tests can run stub programs.
        std::filesystem::path tool_directory{};
        // Arguments put right after the program of a tool, before the invocation's own: the
        // root-selecting ones (`--file=`, `--installroot=`, `--root`) that point a real tool at a
        // test's state, so the rest of the command line is the one the agent runs.
        std::map<Tool, std::vector<std::string>> leading_args{};
    };

    ProcessRunner() = default;
    explicit ProcessRunner(std::filesystem::path tool_directory);
    explicit ProcessRunner(TestSetup setup);

    Result<Output> run(const Invocation& invocation) override;
    bool has_program(Tool tool) const override;

private:
    TestSetup setup_;
};

}  // namespace quorvane::command
