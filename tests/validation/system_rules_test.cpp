#include "core/validation/system_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::OperatingSystemPayload;
using test_support::invalid;
using test_support::RuleFailure;

TEST(ValidateOperatingSystem, OrderOfChecksBoundsAndFieldPaths) {
    const std::optional<RuleFailure> pass;
    const auto id = invalid("operating_system.id");
    const auto version = invalid("operating_system.version_id");
    const auto name = invalid("operating_system.pretty_name");
    const auto kernel = invalid("operating_system.kernel_release");
    const struct {
        const char* name;
        OperatingSystemPayload os;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"fedora",
         {"fedora", "41", "Fedora Linux 41 (Server Edition)", "6.11.4-301.fc41.x86_64"},
         pass},
        {"the facts' fallbacks", {"unknown", "unknown", "Unknown Linux", "unknown"}, pass},
        {"an id of 80 bytes", {std::string(80, 'r'), "9", "R", "k"}, pass},
        {"an id of 81 bytes", {std::string(81, 'r'), "9", "R", "k"}, id},
        {"an upper-case id", {"Fedora", "41", "F", "k"}, id},
        {"an id with a space", {"red hat", "9", "R", "k"}, id},
        {"an empty id, before the version", {"", "", "", ""}, id},
        {"an empty version", {"rhel", "", "Red Hat", "k"}, version},
        {"a blank version", {"rhel", " ", "Red Hat", "k"}, version},
        {"a version of 81 characters", {"rhel", std::string(81, '9'), "Red Hat", "k"}, version},
        {"a name of 160 characters", {"rhel", "9", std::string(160, 'n'), "k"}, pass},
        {"a name of 161 characters", {"rhel", "9", std::string(161, 'n'), "k"}, name},
        {"a name with a line feed", {"rhel", "9", "Red\nHat", "k"}, name},
        {"a kernel of 161 characters", {"rhel", "9", "R", std::string(161, 'k')}, kernel},
        {"an empty kernel", {"rhel", "9", "R", ""}, kernel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(validate_operating_system(c.os), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
