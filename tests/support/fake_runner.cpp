/*
 * Answers command calls from a list of scripted entries kept in the order they were added. run()
 * logs each call, then looks for an entry with the same tool and the same arguments, and returns
 * or throws what that entry holds. One mutex guards the entries, the log and the installed flags,
 * so calls may come from several threads.
 */
#include "fake_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace quorvane::test_support {

void FakeRunner::on(command::Tool tool, std::vector<std::string> args, command::Output output) {
    std::lock_guard lock(mutex_);
    scripts_.push_back({tool, std::move(args), std::move(output)});
}

void FakeRunner::on(command::Tool tool, std::vector<std::string> args,
                    command::CommandError error) {
    std::lock_guard lock(mutex_);
    scripts_.push_back({tool, std::move(args), std::move(error)});
}

void FakeRunner::on(command::Tool tool, std::vector<std::string> args, std::string out) {
    command::Output output;
    output.out = std::move(out);
    // The mutex is not recursive, so this overload leaves the locking to the one it calls.
    on(tool, std::move(args), std::move(output));
}

void FakeRunner::on(command::Tool tool, std::vector<std::string> args, std::exception_ptr thrown) {
    std::lock_guard lock(mutex_);
    // The empty Output only fills the answer field; run() looks at the exception first and never
    // returns it.
    scripts_.push_back({tool, std::move(args), command::Output{}, false, std::move(thrown)});
}

command::Result<command::Output> FakeRunner::run(const command::Invocation& invocation) {
    std::lock_guard lock(mutex_);
    // Logged before the search, so calls() also shows calls that throw or match nothing.
    calls_.push_back(invocation);
    Script* last_match = nullptr;
    for (auto& script : scripts_) {
        if (script.tool != invocation.tool || script.args != invocation.args) continue;
        last_match = &script;
        // With answers A and B for one call, the first run stops at A, the second passes the used
        // A and stops at B, and the third finds both used and keeps B, the last match.
        if (!script.used) break;
    }
    if (last_match != nullptr) {
        last_match->used = true;
        if (last_match->thrown) std::rethrow_exception(last_match->thrown);
        return last_match->answer;
    }
    ADD_FAILURE() << "unscripted command: " << command::tool_name(invocation.tool) << " "
                  << fmt::format("{}", fmt::join(invocation.args, " "));
    return command::CommandError{command::CommandErrorKind::NotFound,
                                 Cause::text("not scripted in the fake runner")};
}

void FakeRunner::set_installed(command::Tool tool, bool installed) {
    std::lock_guard lock(mutex_);
    installed_[tool] = installed;
}

bool FakeRunner::has_program(command::Tool tool) const {
    {
        // The lock ends with this block, so the base class is asked without holding the mutex.
        std::lock_guard lock(mutex_);
        if (const auto found = installed_.find(tool); found != installed_.end()) {
            return found->second;
        }
    }
    return Runner::has_program(tool);
}

std::vector<command::Invocation> FakeRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace quorvane::test_support
