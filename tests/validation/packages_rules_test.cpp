/*
 * Pins the rules for package names, command output, package actions, jobs, queries, records and
 * whole listings. Most tests walk a table in which a row gives an input, or an edit to a valid
 * payload, and the failure expected, with kPass for none. The larger rules build on the smaller
 * ones: a job is checked as an action first, and a listing checks its records, which in turn check
 * their names. Rows with two faults fix which one is reported.
 */
#include "core/validation/packages_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::PackageActionKind;
using payloads::PackageActionPayload;
using payloads::PackageActionPreparedPayload;
using payloads::PackageJobPayload;
using payloads::PackageJobStatus;
using payloads::PackageRecordPayload;
using payloads::PackagesListingPayload;
using payloads::PackagesQueryKind;
using payloads::PackagesQueryPayload;
using test_support::invalid;
using test_support::kPass;
using test_support::RuleFailure;
using test_support::too_many;

// A name has 1 to 128 bytes. Plus, dot, underscore and hyphen are fine inside it, but a hyphen or
// dot may not come first; a name such as "-y" would look like an option on a command line. Spaces,
// slashes and glob characters are refused anywhere.
TEST(CheckPackageName, TheTableOfNames) {
    // Length, first character and content all fail under the same field, so callers can't tell
    // them apart.
    const auto bad = invalid("packages.package.name");
    const struct {
        const char* name;
        std::string package;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"plain", "bash", kPass},
        {"plus and dot inside", "libstdc++.x86_64", kPass},
        {"underscore, digits and upper case", "Perl_Module-2", kPass},
        {"one byte", "a", kPass},
        {"128 bytes", std::string(128, 'p'), kPass},
        {"129 bytes", std::string(129, 'p'), bad},
        {"empty", "", bad},
        {"leading hyphen", "-y", bad},
        {"leading dot", ".hidden", bad},
        {"space", "a b", bad},
        {"slash", "a/b", bad},
        {"glob", "kernel*", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(check_package_name(c.package), c.want);
    }
}

// Empty output is fine and 16,384 bytes is the most accepted. This check names
// packages.execution.output, while the same limits inside a job are reported as
// packages.job.output.
TEST(CheckPackageOutput, LengthAndNul) {
    const auto bad = invalid("packages.execution.output");
    test_support::expect_rule(check_package_output(""), kPass);
    test_support::expect_rule(check_package_output(std::string(16'384, 'o')), kPass);
    test_support::expect_rule(check_package_output(std::string(16'385, 'o')), bad);
    // The explicit length of 3 keeps the NUL and the "b". Without it the constructor would stop at
    // the NUL and yield "a", which passes.
    test_support::expect_rule(check_package_output(std::string("a\0b", 3)), bad);
}

// Whether a package belongs to the action is settled before its name is looked at. That is why
// update_all with "-x" gives the package error and not the name error.
TEST(ValidatePackageAction, ActionAndPackage) {
    const auto package_error = invalid("packages.action.package");
    const auto name_error = invalid("packages.package.name");
    const struct {
        const char* name;
        PackageActionKind action;
        // Absent and empty are different cases: install with no package fails as
        // packages.action.package, while remove with "" has a package and fails on its name.
        std::optional<std::string> package;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"update_all alone", PackageActionKind::UpdateAll, std::nullopt, kPass},
        {"update_all with a package", PackageActionKind::UpdateAll, "bash", package_error},
        {"update_all with a bad package", PackageActionKind::UpdateAll, "-x", package_error},
        {"install", PackageActionKind::Install, "htop", kPass},
        {"install without package", PackageActionKind::Install, std::nullopt, package_error},
        {"update without package", PackageActionKind::Update, std::nullopt, package_error},
        {"remove with a bad name", PackageActionKind::Remove, "-y", name_error},
        {"remove with an empty name", PackageActionKind::Remove, "", name_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::expect_rule(
            validate_package_action(PackageActionPayload{c.action, c.package}), c.want);
        // The prepared form must give the same verdict for the same action and package. Its other
        // members stay at their defaults, so this call judges only those two.
        PackageActionPreparedPayload prepared;
        prepared.action = c.action;
        prepared.package = c.package;
        test_support::expect_rule(validate_package_action_request(prepared), c.want);
    }
}

// The checks run in the order action and package, output, finish time. A job that has failed or
// succeeded must carry a finish time, and a queued one must not; a running job passes without it.
TEST(ValidatePackageJob, OutputThenFinishTime) {
    // Rows that need it capture it by reference, so it has to be declared before the table and
    // outlive the loop.
    const auto finished_at = base::DateTime::from_unix(1'765'000'000, 0);
    using Edit = std::function<void(PackageJobPayload&)>;
    const struct {
        const char* name;
        Edit edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"queued", [](auto&) {}, kPass},
        {"running", [](auto& j) { j.status = PackageJobStatus::Running; }, kPass},
        {"queued with finished_at", [&](auto& j) { j.finished_at = finished_at; },
         invalid("packages.job.finished_at")},
        {"failed without finished_at", [](auto& j) { j.status = PackageJobStatus::Failed; },
         invalid("packages.job.finished_at")},
        {"succeeded with finished_at and output",
         [&](auto& j) {
             // The finish time is set along with the final status, because either one without the
             // other is refused. The output sits exactly at its limit.
             j.status = PackageJobStatus::Succeeded;
             j.finished_at = finished_at;
             j.output = std::string(16'384, 'o');
         },
         kPass},
        {"output one byte too long", [](auto& j) { j.output = std::string(16'385, 'o'); },
         invalid("packages.job.output")},
        {"output with NUL", [](auto& j) { j.output = std::string("ok\0", 3); },
         invalid("packages.job.output")},
        {"package before output",
         [](auto& j) {
             // The base job is an install, so taking the package away breaks the action rule. That
             // failure wins over the NUL in the output.
             j.package.reset();
             // Built by count, as a plain "\0" literal would turn into an empty string.
             j.output = std::string(1, '\0');
         },
         invalid("packages.action.package")},
        {"output before finished_at",
         [&](auto& j) {
             // The job is still queued, so the finish time below is a fault too, but the output is
             // reported first.
             j.output = std::string(1, '\0');
             j.finished_at = finished_at;
         },
         invalid("packages.job.output")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackageJobPayload job;
        // An install with a valid name passes the action check, which lets the edits reach the
        // output and finish time rules.
        job.action = PackageActionKind::Install;
        job.package = "htop";
        c.edit(job);
        test_support::expect_rule(validate_package_job(job), c.want);
    }
}

// The limit must lie between 1 and 200 and is checked first: the search with 201 and no query
// reports the limit. A search then needs a query of 2 to 80 bytes without a leading hyphen or dot
// and without spaces.
TEST(ValidatePackagesQuery, LimitThenQuery) {
    const auto query_error = invalid("packages.query.query");
    const struct {
        const char* name;
        PackagesQueryKind kind;
        // Only a search may carry a query. For the other kinds even an empty string counts as one,
        // as the updates row with "" shows.
        std::optional<std::string> query;
        std::uint64_t limit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"installed", PackagesQueryKind::Installed, std::nullopt, 200, kPass},
        {"updates", PackagesQueryKind::Updates, std::nullopt, 1, kPass},
        {"limit 0", PackagesQueryKind::Installed, std::nullopt, 0, invalid("packages.query.limit")},
        {"limit 201 before the query", PackagesQueryKind::Search, std::nullopt, 201,
         invalid("packages.query.limit")},
        {"search", PackagesQueryKind::Search, "vim-enhanced", 20, kPass},
        {"search of 2 bytes", PackagesQueryKind::Search, "vi", 20, kPass},
        {"search of 80 bytes", PackagesQueryKind::Search, std::string(80, 'q'), 20, kPass},
        {"search of 1 byte", PackagesQueryKind::Search, "v", 20, query_error},
        {"search of 81 bytes", PackagesQueryKind::Search, std::string(81, 'q'), 20, query_error},
        {"search starting with a hyphen", PackagesQueryKind::Search, "-vim", 20, query_error},
        {"search starting with a dot", PackagesQueryKind::Search, ".vim", 20, query_error},
        {"search with a space", PackagesQueryKind::Search, "vim x", 20, query_error},
        {"search without query", PackagesQueryKind::Search, std::nullopt, 20, query_error},
        {"installed with a query", PackagesQueryKind::Installed, "vim", 20, query_error},
        {"updates with an empty query", PackagesQueryKind::Updates, "", 20, query_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PackagesQueryPayload query{c.kind, c.query, c.limit};
        test_support::expect_rule(validate_packages_query(query), c.want);
    }
}

// A record with every optional member filled and valid, so that rows can remove or spoil one at a
// time. Designated initializers must follow the order in which the members are declared.
PackageRecordPayload valid_record() {
    return {.name = "bash",
            .architecture = "x86_64",
            .installed_version = "5.2.26-3.fc40",
            .candidate_version = "5.2.32-1.fc40",
            .repository = "updates",
            .summary = "The GNU Bourne Again shell",
            .security_update = false};
}

// Text members are checked one by one before the rule that at least one version is present. An
// optional text member may be absent, but if present it may not be empty. Control characters are
// refused, including the C1 range: the bytes c2 85 in the repository row are U+0085 in UTF-8.
// Spaces alone still pass as a summary.
TEST(ValidatePackageRecord, MembersInOrder) {
    using Edit = std::function<void(PackageRecordPayload&)>;
    const struct {
        const char* name;
        Edit edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"valid", [](auto&) {}, kPass},
        {"installed only",
         [](auto& r) {
             // An installed package with no update known: the candidate, repository and summary
             // may all be missing.
             r.candidate_version.reset();
             r.repository.reset();
             r.summary.reset();
         },
         kPass},
        {"candidate only", [](auto& r) { r.installed_version.reset(); }, kPass},
        {"neither version",
         [](auto& r) {
             // Either version alone is enough, as the two rows above show; with both gone the
             // record says nothing about the package and fails.
             r.installed_version.reset();
             r.candidate_version.reset();
         },
         invalid("packages.record.version")},
        {"bad name", [](auto& r) { r.name = ".x"; }, invalid("packages.package.name")},
        {"empty architecture", [](auto& r) { r.architecture = ""; },
         invalid("packages.record.architecture")},
        {"architecture of 65 bytes", [](auto& r) { r.architecture = std::string(65, 'a'); },
         invalid("packages.record.architecture")},
        {"empty installed_version", [](auto& r) { r.installed_version = ""; },
         invalid("packages.record.installed_version")},
        {"candidate_version of 257 bytes",
         [](auto& r) { r.candidate_version = std::string(257, 'v'); },
         invalid("packages.record.candidate_version")},
        {"repository with a C1 control", [](auto& r) { r.repository = "upd\xc2\x85tes"; },
         invalid("packages.record.repository")},
        {"summary with a tab", [](auto& r) { r.summary = "a\tb"; },
         invalid("packages.record.summary")},
        {"summary of spaces", [](auto& r) { r.summary = "   "; }, kPass},
        {"summary of 512 bytes", [](auto& r) { r.summary = std::string(512, 's'); }, kPass},
        {"summary of 513 bytes", [](auto& r) { r.summary = std::string(513, 's'); },
         invalid("packages.record.summary")},
        {"bad summary before missing versions",
         [](auto& r) {
             // Two faults at once: no version and an empty summary. The summary is reported, which
             // puts the version rule last.
             r.installed_version.reset();
             r.candidate_version.reset();
             r.summary = "";
         },
         invalid("packages.record.summary")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = valid_record();
        c.edit(record);
        test_support::expect_rule(validate_package_record(record), c.want);
    }
}

// The steps share one listing and build on each other, so their order matters. Each adds a fault
// that is checked earlier than those already present, until the last step clears them away to
// uncover the record's own fault.
TEST(ValidatePackagesListing, ManagerThenLimitThenRecords) {
    PackagesListingPayload listing;
    listing.manager = "dnf";
    // An empty package list is valid.
    test_support::expect_rule(validate_packages_listing(listing), kPass);

    // 200 is the largest list accepted.
    listing.packages.assign(200, valid_record());  // duplicate names are allowed
    test_support::expect_rule(validate_packages_listing(listing), kPass);

    // Makes 201 records, one over the limit.
    listing.packages.push_back(valid_record());
    // A second fault, which must stay hidden behind the count for now.
    listing.packages.front().name = "";
    test_support::expect_rule(validate_packages_listing(listing),
                              too_many("packages.listing.packages"));

    // One character too long. The excess record and the empty name are still there, so this shows
    // that the manager is checked before both.
    listing.manager = std::string(33, 'm');
    test_support::expect_rule(validate_packages_listing(listing),
                              invalid("packages.listing.manager"));

    listing.manager = "dnf";
    // Shrinking keeps the front of the list, so the record with the empty name remains. With
    // manager and count valid again, its name is now what fails.
    listing.packages.resize(3);
    test_support::expect_rule(validate_packages_listing(listing), invalid("packages.package.name"));
}

}  // namespace
}  // namespace quorvane::validation
