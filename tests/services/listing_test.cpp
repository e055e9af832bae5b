/*
 * Runs list_services against a FakeRunner that plays a whole service manager. The listing asks
 * systemctl for the loaded units, then for the unit files, and then shows the collected names in
 * batches of at most kShowBatch. From the shown blocks it drops aliases and units that break the
 * unit rule, sorts the rest by name and cuts at 512. Manager::script prepares those runs in the
 * same order, and the tests compare the units, the truncated flag, the error kind and the recorded
 * calls.
 */
#include "core/services/listing.hpp"

#include "core/services/systemctl.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/fake_runner.hpp"

namespace quorvane::services {
namespace {

namespace cmd = quorvane::command;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// With --plain and --no-legend a line starts with the unit name and no header or footer is
// printed; --full keeps systemctl from shortening long names.
const Names kListUnits{"--no-ask-password", "list-units",  "--type=service", "--all",
                       "--plain",           "--no-legend", "--full"};
// This second listing adds units that have a file but are not loaded, such as a disabled service.
const Names kListUnitFiles{"--no-ask-password", "list-unit-files", "--type=service", "--no-legend"};

// A block that passes the unit rule. Properties with no value are still printed, as empty lines or
// as MainPID=0.
std::string show_block(const std::string& id) {
    return fmt::format(
        "Id={}\nDescription=Unit {}\nLoadState=loaded\nActiveState=active\n"
        "SubState=running\nUnitFileState=enabled\nMainPID=0\nStatusText=\n"
        "ActiveEnterTimestamp=\n",
        id, id);
}

// All names of a batch go into one command, in the order given, so a test has to pass them as the
// listing will ask for them.
Names show_args(const Names& names) {
    Names args{"--no-ask-password", "show", "--no-pager", property_argument(), "--"};
    args.insert(args.end(), names.begin(), names.end());
    return args;
}

// A manager that knows `loaded` (list-units) and `files` (list-unit-files lines, name and
// state); `ids` maps a name to the Id its block shows (an alias shows its unit's Id).
struct Manager {
    Names loaded;
    std::vector<std::pair<std::string, std::string>> files;
    // A name without an entry here shows itself as Id, so only aliases have to be listed.
    std::map<std::string, std::string> ids;
    // More lines of a name's block; a later value of a property replaces the earlier one.
    std::map<std::string, std::string> more = {};

    // Scripts the two name listings and the show batches the listing is expected to run over
    // `expected` (the names in the order they are asked for).
    void script(test_support::FakeRunner& runner, const Names& expected) const {
        std::string units;
        for (const auto& name : loaded) units += name + " loaded active running Some unit\n";
        runner.on(cmd::Tool::Systemctl, kListUnits, units);
        std::string unit_files;
        for (const auto& [name, state] : files) unit_files += name + " " + state + " -\n";
        runner.on(cmd::Tool::Systemctl, kListUnitFiles, unit_files);
        // Cuts `expected` the way the listing should: with kShowBatch + 1 names the second batch
        // holds just the last one. An empty list scripts no show at all. The std::min keeps the
        // end of a short last batch inside the vector.
        for (std::size_t first = 0; first < expected.size(); first += kShowBatch) {
            const Names batch(expected.begin() + static_cast<std::ptrdiff_t>(first),
                              expected.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                     expected.size(), first + kShowBatch)));
            std::string out;
            for (const auto& name : batch) {
                // show_block already ends its last line, so this extra newline becomes the blank
                // line between two units.
                if (!out.empty()) out += "\n";
                const auto id = ids.find(name);
                out += show_block(id == ids.end() ? name : id->second);
                // The extra lines land before the separator and so still belong to this unit. They
                // must end in a newline themselves, or the separator would only finish their last
                // line and two blocks would run together.
                if (const auto extra = more.find(name); extra != more.end()) out += extra->second;
            }
            runner.on(cmd::Tool::Systemctl, show_args(batch), out);
        }
    }
};

// Keeps the order of the answer, so comparing the result checks the sorting as well as the
// content.
Names listed_names(const payloads::ServicesListingPayload& listing) {
    Names out;
    for (const auto& unit : listing.services) out.push_back(unit.name);
    return out;
}

// `count` units named unit-NNN.service, in reverse order so that the listing has to sort them.
Names many_units(std::size_t count) {
    Names names;
    // The padding to three digits makes byte order equal to number order: unit-002 sorts before
    // unit-010. This holds up to 999 units. Counting down to 1 also keeps the unsigned index from
    // wrapping below zero.
    for (std::size_t i = count; i > 0; --i) names.push_back(fmt::format("unit-{:03}.service", i));
    return names;
}

TEST(ListServices, NoUnitsAnswerAnEmptyListingWithoutAShow) {
    test_support::FakeRunner runner;
    Manager{}.script(runner, {});
    auto listing = list_services(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_TRUE(listing->services.empty());
    EXPECT_FALSE(listing->truncated);
    // A show without names would show the manager itself.
    EXPECT_EQ(runner.calls().size(), 2u);
}

TEST(ListServices, KeepsTheFirst512ByNameAndSaysWhenMoreWereFound) {
    // One count that just fits and one that is a single unit too many.
    for (const std::size_t count : {std::size_t{512}, std::size_t{513}}) {
        SCOPED_TRACE(count);
        test_support::FakeRunner runner;
        const auto names = many_units(count);
        // The names are asked for in reverse, so with 513 units the first one shown is unit-513.
        // It is also the one that must be missing, which proves that the sort comes before the
        // cut.
        Manager{.loaded = names, .files = {}, .ids = {}}.script(runner, names);
        auto listing = list_services(runner);
        ASSERT_TRUE(listing) << listing.error().message();
        ASSERT_EQ(listing->services.size(), 512u);
        EXPECT_EQ(listing->truncated, count == 513);
        EXPECT_EQ(listing->services.front().name, "unit-001.service");
        EXPECT_EQ(listing->services.back().name, "unit-512.service");
        const auto calls = runner.calls();
        // Two name listings plus the batches, rounded up. All 513 names are shown, not just the
        // 512 that are kept, because the cut comes after the shows.
        ASSERT_EQ(calls.size(), 2 + (count + kShowBatch - 1) / kShowBatch);
        for (std::size_t i = 2; i < calls.size(); ++i) {
            // The 5 are the fixed arguments that show_args puts before the names, "--" included.
            EXPECT_LE(calls[i].args.size(), 5 + kShowBatch);
        }
    }
}

// The odd unit is left out before the cut: 512 good units stay whole, and `truncated` tells of
// the one missing.
TEST(ListServices, LeavesOutUnitsThatBreakTheUnitRuleBeforeTheCut) {
    test_support::FakeRunner runner;
    auto names = many_units(512);
    names.push_back("odd.service");
    // The long StatusText replaces the empty one from show_block and makes the unit break the
    // rule. "odd.service" sorts before every "unit-" name, so if it were still there at the cut it
    // would take the first place and push out unit-512.
    Manager{.loaded = names,
            .files = {},
            .ids = {},
            .more = {{"odd.service", "StatusText=" + std::string(600, 's') + "\n"}}}
        .script(runner, names);
    auto listing = list_services(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->services.size(), 512u);
    EXPECT_TRUE(listing->truncated);
    EXPECT_EQ(listing->services.front().name, "unit-001.service");
    EXPECT_EQ(listing->services.back().name, "unit-512.service");
}

TEST(ListServices, SortsByBytesNotByLocale) {
    test_support::FakeRunner runner;
    const Names names{"a.service", "a.b.service", "B.service", "a-b.service", "ab.service"};
    Manager{.loaded = names, .files = {}, .ids = {}}.script(runner, names);
    auto listing = list_services(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    // In bytes 'B' comes before 'a', '-' before '.', and '.' before 'b'. A locale order may ignore
    // case and punctuation and would mix these names differently.
    EXPECT_EQ(listed_names(*listing),
              (Names{"B.service", "a-b.service", "a.b.service", "a.service", "ab.service"}));
}

TEST(ListServices, ShowsEachNameOnceAndDropsAliasesOfShownUnits) {
    test_support::FakeRunner runner;
    Manager manager{
        .loaded = {"b.service", "a.service"},
        // An alias and a template are never shown; a loaded unit's file is not shown twice;
        // an enabled name whose block is another unit (a link to it) is dropped.
        .files = {{"a.service", "enabled"},
                  {"alias.service", "alias"},
                  {"tmpl@.service", "static"},
                  {"c.service", "disabled"},
                  {"link.service", "enabled"}},
        .ids = {{"link.service", "b.service"}},
    };
    // The order asked for: the loaded names as listed, then the names found only as files.
    // a.service is not repeated, and alias.service and tmpl@.service are gone before any show.
    // link.service is shown, since only its block reveals that it is b.service.
    manager.script(runner, {"b.service", "a.service", "c.service", "link.service"});
    auto listing = list_services(runner);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listed_names(*listing), (Names{"a.service", "b.service", "c.service"}));
    // A dropped alias is not a missing unit, so it does not set the flag.
    EXPECT_FALSE(listing->truncated);
}

TEST(ListServices, FailsOnTheFirstFailingStep) {
    using enum ServiceErrorKind;
    // The scripts in the table capture this and `failed` by reference, so both have to be declared
    // before it and outlive the loop.
    const auto timed_out = cmd::CommandError{cmd::CommandErrorKind::TimedOut};
    const auto failed = cmd::CommandError{cmd::CommandErrorKind::Failed, Cause::text("exit 1")};
    const struct {
        const char* name;
        std::function<void(test_support::FakeRunner&)> script;
        ServiceErrorKind want;
        // The number of runs up to and including the failing one; a larger count would mean that
        // the listing went on after an error.
        std::size_t calls;
    } cases[] = {
        {"list-units expired", [&](auto& r) { r.on(cmd::Tool::Systemctl, kListUnits, timed_out); },
         OperationFailed, 1},
        {"list-unit-files failed",
         [&](auto& r) {
             r.on(cmd::Tool::Systemctl, kListUnits, "");
             r.on(cmd::Tool::Systemctl, kListUnitFiles, failed);
         },
         OperationFailed, 2},
        {"a listed name that is not a unit name",
         [&](auto& r) { r.on(cmd::Tool::Systemctl, kListUnits, "a.socket loaded active x\n"); },
         InvalidData, 1},
        {"show expired",
         [&](auto& r) {
             // One loaded unit is needed here, because without a name the listing ends before any
             // show.
             r.on(cmd::Tool::Systemctl, kListUnits, "a.service loaded active running A\n");
             r.on(cmd::Tool::Systemctl, kListUnitFiles, "");
             r.on(cmd::Tool::Systemctl, show_args({"a.service"}), timed_out);
         },
         OperationFailed, 3},
        {"a show block the parser refuses",
         [&](auto& r) {
             r.on(cmd::Tool::Systemctl, kListUnits, "a.service loaded active running A\n");
             r.on(cmd::Tool::Systemctl, kListUnitFiles, "");
             r.on(cmd::Tool::Systemctl, show_args({"a.service"}), "Id=a.service\nMainPID=-1\n");
         },
         InvalidData, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeRunner runner;
        c.script(runner);
        auto listing = list_services(runner);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error().kind(), c.want);
        EXPECT_EQ(runner.calls().size(), c.calls);
    }
}

TEST(ListServices, BoundsEveryRunByTheRunAndTheOverallLimit) {
    test_support::FakeRunner runner;
    const Names names{"a.service"};
    Manager{.loaded = names, .files = {}, .ids = {}}.script(runner, names);
    // The overall limit is far away, so each run gets exactly its own limit.
    ASSERT_TRUE(list_services(runner, {.per_run = 1234ms, .overall = 60s}));
    for (const auto& call : runner.calls()) EXPECT_EQ(call.timeout, 1234ms);

    test_support::FakeRunner short_runner;
    Manager{.loaded = names, .files = {}, .ids = {}}.script(short_runner, names);
    // Now the overall limit is the smaller one. Each run may get only what is left of the 500 ms,
    // which shrinks as time passes, so the test checks a range and not an exact value.
    ASSERT_TRUE(list_services(short_runner, {.per_run = 15s, .overall = 500ms}));
    for (const auto& call : short_runner.calls()) {
        // The timeout is optional, and a run without one would not be bounded at all; it must be
        // set before it is read below.
        ASSERT_TRUE(call.timeout);
        EXPECT_LE(*call.timeout, 500ms);
        EXPECT_GT(call.timeout->count(), 0);
    }

    // Nothing is left of the overall limit: nothing runs.
    test_support::FakeRunner spent;
    auto listing = list_services(spent, {.per_run = 15s, .overall = 0ms});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), ServiceErrorKind::OperationFailed);
    EXPECT_TRUE(spent.calls().empty());
}

}  // namespace
}  // namespace quorvane::services
