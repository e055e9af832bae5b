#include "core/validation/users_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::UserResolvedPayload;
using test_support::invalid;
using test_support::RuleFailure;

TEST(ValidateResolvedUser, OrderOfChecksBoundsAndFieldPaths) {
    const std::optional<RuleFailure> pass;
    const auto name = invalid("user.username");
    const auto resolved = invalid("user.resolved");
    const struct {
        const char* name;
        UserResolvedPayload user;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"a login user", {"alice", 1000, 1000, "/home/alice", "/bin/bash"}, pass},
        {"uid 1", {"daemon", 1, 0, "/", "/bin/sh"}, pass},
        {"uid 4294967294", {"nobody", 4294967294u, 0, "/", "/bin/sh"}, pass},
        {"uid 0", {"root", 0, 0, "/root", "/bin/bash"}, resolved},
        {"uid 4294967295", {"x", 4294967295u, 0, "/", "/bin/sh"}, resolved},
        {"relative home", {"alice", 1000, 1000, "home/alice", "/bin/bash"}, resolved},
        {"empty home", {"alice", 1000, 1000, "", "/bin/bash"}, resolved},
        {"home of 4096 bytes", {"a", 1000, 1, "/" + std::string(4095, 'h'), "/bin/sh"}, pass},
        {"home of 4097 bytes", {"a", 1000, 1, "/" + std::string(4096, 'h'), "/bin/sh"}, resolved},
        {"shell of 512 bytes", {"a", 1000, 1, "/h", "/" + std::string(511, 's')}, pass},
        {"shell of 513 bytes", {"a", 1000, 1, "/h", "/" + std::string(512, 's')}, resolved},
        {"relative shell", {"a", 1000, 1, "/h", "bash"}, resolved},
        {"the name before the uid", {"Root", 0, 0, "", ""}, name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(validate_resolved_user(c.user), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
