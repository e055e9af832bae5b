/*
 * Checks the rules for service units, from a single unit name or state up to a whole listing. The
 * first two tests call the small checks directly with tables of texts. The next edits one member
 * of a valid unit at a time, or two to fix the order of the checks. The last shows that a listing
 * is measured against its limit first, that each unit is then checked, and that a repeated name is
 * refused.
 */
#include "core/validation/services_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::ServiceUnitPayload;
using test_support::duplicate;
using test_support::invalid;
using test_support::kPass;
using test_support::RuleFailure;
using test_support::too_many;

// Only the name is a parameter, because it is what a listing compares. Units built here all carry
// main_pid 812, and a listing of them still passes, so a shared pid is no duplicate.
ServiceUnitPayload valid_unit(std::string name = "sshd.service") {
    return {.name = std::move(name),
            .description = "OpenSSH server daemon",
            .load_state = "loaded",
            .active_state = "active",
            .sub_state = "running",
            .unit_file_state = "enabled",
            .main_pid = 812,
            .status_text = "Serving",
            .active_since = "Tue 2026-12-15 08:00:01 UTC"};
}

// The limit of 256 bytes includes the suffix: ".service" takes 8, so 248 letters fit and 249 do
// not. At least one character must stand before the suffix. A leading hyphen passes, so code that
// puts a name on a command line cannot count on this check to rule out text that looks like an
// option.
TEST(CheckServiceName, TheTableOfUnitNames) {
    const auto bad = invalid("services.unit.name");
    const struct {
        const char* name;
        std::string unit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"plain", "sshd.service", kPass},
        {"template instance", "getty@tty1.service", kPass},
        {"escaped instance", "systemd-fsck@dev-disk-by\\x2duuid-1234.service", kPass},
        {"colon and underscore", "a_b:c.service", kPass},
        {"one letter and the suffix", "a.service", kPass},
        {"exactly 256 bytes", std::string(248, 'a') + ".service", kPass},
        {"257 bytes", std::string(249, 'a') + ".service", bad},
        {"suffix alone", ".service", bad},
        {"leading dot", ".a.service", bad},
        {"other suffix", "sshd.socket", bad},
        {"no suffix", "sshd", bad},
        {"space", "ssh d.service", bad},
        {"slash", "../x.service", bad},
        {"option-like start passes the alphabet", "-x.service", kPass},
        {"non-ASCII", "s\xc3\xa9.service", bad},
        {"empty", "", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_service_name(c.unit), c.want);
    }
}

// A state is 1 to 80 bytes of lower-case letters, digits, hyphens and underscores. It is checked
// by its form and not against a list of known states, which is why a made-up "state_2" passes.
TEST(CheckUnitState, TheTableOfStates) {
    const auto bad = invalid("services.unit.state");
    const struct {
        const char* name;
        std::string state;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"lower word", "enabled-runtime", kPass},
        {"digits and underscore", "state_2", kPass},
        {"80 bytes", std::string(80, 'a'), kPass},
        {"81 bytes", std::string(81, 'a'), bad},
        {"empty", "", bad},
        {"upper case", "Active", bad},
        {"space", "not found", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_unit_state(c.state), c.want);
    }
}

// The load, active, sub and unit file states all report services.unit.state, so the path alone
// does not tell which of the four was refused.
TEST(ValidateServiceUnit, ChecksEveryMemberInOrder) {
    using Edit = std::function<void(ServiceUnitPayload&)>;
    const struct {
        const char* name;
        Edit edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"valid", [](auto&) {}, kPass},
        {"no optional members",
         [](auto& u) {
             // Absent is not the same as empty or zero. A unit without a main_pid passes, while
             // one with main_pid 0 is refused.
             u.unit_file_state.reset();
             u.main_pid.reset();
             u.status_text.reset();
             u.active_since.reset();
         },
         kPass},
        {"bad name before bad description",
         [](auto& u) {
             // Each value is refused in a row of its own elsewhere, the missing suffix in the
             // table of names and the blank description below, so this row tests the order alone.
             u.name = "sshd";
             u.description = " ";
         },
         invalid("services.unit.name")},
        {"blank description", [](auto& u) { u.description = "  "; },
         invalid("services.unit.description")},
        {"description of 513 characters", [](auto& u) { u.description = std::string(513, 'd'); },
         invalid("services.unit.description")},
        {"upper case in active_state", [](auto& u) { u.active_state = "Active"; },
         invalid("services.unit.state")},
        {"empty sub_state", [](auto& u) { u.sub_state.clear(); }, invalid("services.unit.state")},
        {"bad unit_file_state", [](auto& u) { u.unit_file_state = "en abled"; },
         invalid("services.unit.state")},
        {"state before main_pid",
         [](auto& u) {
             // The states are checked as a group before the pid, so the empty load_state hides the
             // zero main_pid.
             u.load_state = "";
             u.main_pid = 0;
         },
         invalid("services.unit.state")},
        {"main_pid 0", [](auto& u) { u.main_pid = 0; }, invalid("services.unit.main_pid")},
        {"status_text with a line feed", [](auto& u) { u.status_text = "a\nb"; },
         invalid("services.unit.status_text")},
        {"active_since of 161 characters", [](auto& u) { u.active_since = std::string(161, 't'); },
         invalid("services.unit.active_since")},
        {"active_since of 160 characters", [](auto& u) { u.active_since = std::string(160, 't'); },
         kPass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = valid_unit();
        c.edit(unit);
        test_support::expect_rule(validate_service_unit(unit), c.want);
    }
}

TEST(ValidateServicesListing, LimitFirstThenEachUnitThenDuplicates) {
    std::vector<ServiceUnitPayload> full;
    // The names "u0.service", "u1.service" and so on are distinct, so the listing is exactly full
    // and has no duplicates.
    for (std::size_t i = 0; i < kMaxServiceUnits; ++i) {
        full.push_back(valid_unit("u" + std::to_string(i) + ".service"));
    }
    test_support::expect_rule(validate_services_listing(full), kPass);
    test_support::expect_rule(validate_services_listing({}), kPass);

    auto past_limit = full;
    past_limit.push_back(valid_unit("zz.service"));
    past_limit.front().description = "";  // the limit is checked before any unit
    test_support::expect_rule(validate_services_listing(past_limit),
                              too_many("services.listing.services"));

    // The first and third units both use the default name, with a different one between them. The
    // repeat has to be found even when the two are not neighbours.
    const std::vector<ServiceUnitPayload> twice{valid_unit(), valid_unit("cron.service"),
                                                valid_unit()};
    // The path is that of the unit's name and not of the listing, while the limit above reports
    // services.listing.services.
    test_support::expect_rule(validate_services_listing(twice), duplicate("services.unit.name"));

    // The second unit's own failure comes before the duplicate of the third.
    auto broken = twice;
    broken[1].main_pid = 0;
    test_support::expect_rule(validate_services_listing(broken), invalid("services.unit.main_pid"));
}

}  // namespace
}  // namespace quorvane::validation
