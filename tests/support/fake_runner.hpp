#pragma once

#include "core/command/runner.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::test_support {

// A scripted command::Runner. Each `on` answers one call of the tool with exactly these
// arguments; several answers for the same call are given out in order and the last one repeats.
// A call nothing was scripted for fails the test and returns a NotFound error.
class FakeRunner final : public command::Runner {
public:
    void on(command::Tool tool, std::vector<std::string> args, command::Output output);
    void on(command::Tool tool, std::vector<std::string> args, command::CommandError error);
    // Shorthand for an exit with status 0 that printed `out`.
    void on(command::Tool tool, std::vector<std::string> args, std::string out);
    // The call throws `thrown`, as a runner that breaks down (no memory, no thread) would.
    void on(command::Tool tool, std::vector<std::string> args, std::exception_ptr thrown);

    command::Result<command::Output> run(const command::Invocation& invocation) override;

    // Whether the tool counts as installed: as set here, else as the machine has it.
    void set_installed(command::Tool tool, bool installed);
    bool has_program(command::Tool tool) const override;

    // Every invocation received, in order (scripted or not).
    std::vector<command::Invocation> calls() const;

private:
    struct Script {
        command::Tool tool;
        std::vector<std::string> args;
        command::Result<command::Output> answer;
        bool used = false;
        std::exception_ptr thrown = nullptr;  // thrown instead of the answer when set
    };
    mutable std::mutex mutex_;
    std::vector<Script> scripts_;
    std::vector<command::Invocation> calls_;
    std::map<command::Tool, bool> installed_;
};

}  // namespace quorvane::test_support
