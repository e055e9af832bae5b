// Queries and actions with the real rpm and dnf, each case in a root of its own over the
// fixture's file:// repository. The runner adds only the root-selecting arguments.

#include "core/packages/action.hpp"
#include "core/packages/query.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "package_test_support.hpp"
#include "support/test_support.hpp"

namespace quorvane::packages {
namespace {

using payloads::PackageActionKind;
using payloads::PackagesQueryKind;
using payloads::PackagesQueryPayload;
using test::PackageRoot;

// name.arch installed->candidate [repo] [S], one record a line, for whole-listing comparisons.
std::string describe(const payloads::PackagesListingPayload& listing) {
    // A missing version prints as "-", so a package that is not installed reads "-->3.0-1": the
    // dash, the arrow, then the candidate. Repository, security mark and truncation add text just
    // when they are set, which makes an unexpected one show up in the comparison.
    std::string out;
    for (const auto& r : listing.packages) {
        out += r.name + "." + r.architecture + " " + r.installed_version.value_or("-") + "->" +
               r.candidate_version.value_or("-");
        if (r.repository) out += " " + *r.repository;
        if (r.security_update) out += " S";
        out += "\n";
    }
    if (listing.truncated) out += "(truncated)\n";
    return out;
}

// Skips where the real tools cannot be exercised. GTEST_SKIP in SetUp keeps the test body from
// running, so the bodies may assume root rights and a built repository.
class RealPackageTools : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs into a test root need root";
        // repomd.xml is the index of a yum repository; without it dnf has nothing to read.
        if (!std::filesystem::exists(test::fixture_dir() / "repo/repodata/repomd.xml")) {
            GTEST_SKIP() << "the package fixture was not built";
        }
    }
};

// Both have newer versions in the repository, alpha 1.1-1 and beta 2.0-1, so updates have
// something to find.
const std::vector<std::string> kBase{"qv-alpha-1.0-1.noarch.rpm", "qv-beta-1.0-1.noarch.rpm"};

TEST_F(RealPackageTools, QueriesAnswerFromTheRootAndTheRepository) {
    // The security mark belongs to the updates query: qv-alpha carries S there, but the search
    // that finds the same 1.1-1 shows none. The search for "gamma" keeps one record for each
    // architecture. The search with limit 1 stops after qv-alpha and reports the cut.
    const struct {
        const char* name;
        std::vector<std::string> installed;
        PackagesQueryPayload query;
        std::string want;
    } cases[] = {
        {"installed, two versions side by side shown once",
         {"qv-alpha-1.0-1.noarch.rpm", "qv-multi-1.0-1.noarch.rpm", "qv-multi-2.0-1.noarch.rpm"},
         {PackagesQueryKind::Installed, std::nullopt, 10},
         ""},  // checked below: which qv-multi rpm prints first is rpm's choice
        {"updates, the security one marked",
         kBase,
         {PackagesQueryKind::Updates, std::nullopt, 10},
         "qv-alpha.noarch 1.0-1->1.1-1 qv S\nqv-beta.noarch 1.0-1->2.0-1 qv\n"},
        {"search in two architectures",
         kBase,
         {PackagesQueryKind::Search, "gamma", 10},
         "qv-gamma.i686 -->3.0-1 qv\nqv-gamma.x86_64 -->3.0-1 qv\n"},
        {"search limit 1 of several, with the installed version",
         kBase,
         {PackagesQueryKind::Search, "qv-", 1},
         "qv-alpha.noarch 1.0-1->1.1-1 qv\n(truncated)\n"},
        {"search without a match", kBase, {PackagesQueryKind::Search, "nothing-here", 10}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root for each case, so the packages installed for one do not show in the next.
        PackageRoot root(c.installed);
        auto runner = root.runner();
        auto listing = query_packages(runner, c.query);
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_EQ(listing->kind, c.query.kind);
        if (c.query.kind != PackagesQueryKind::Installed) {
            EXPECT_EQ(describe(*listing), c.want);
            continue;
        }
        // Three rpms are installed but two records come back, because the two versions of qv-multi
        // share name and architecture.
        ASSERT_EQ(listing->packages.size(), 2U) << describe(*listing);
        EXPECT_EQ(listing->packages[0].name, "qv-alpha");
        EXPECT_EQ(listing->packages[0].summary, "Test package qv-alpha 1.0");
        EXPECT_EQ(listing->packages[1].name, "qv-multi");
        const auto version = listing->packages[1].installed_version.value_or("");
        EXPECT_TRUE(version == "1.0-1" || version == "2.0-1") << version;
    }
}

// A summary holding a tab breaks the record rule: that package is left out, the listing says so
// and the rest stands.
TEST_F(RealPackageTools, AnInstalledSummaryWithATabIsLeftOutOfTheInstalledQuery) {
    // The limit of 10 is far above the two packages, so truncated can be true here just because of
    // the record left out.
    PackageRoot root({"qv-alpha-1.0-1.noarch.rpm", "qv-tabbed-1.0-1.noarch.rpm"});
    auto runner = root.runner();
    auto listing = query_packages(runner, {PackagesQueryKind::Installed, std::nullopt, 10});
    ASSERT_TRUE(listing) << listing.error().message();
    ASSERT_EQ(listing->packages.size(), 1U) << describe(*listing);
    EXPECT_EQ(listing->packages[0].name, "qv-alpha");
    EXPECT_TRUE(listing->truncated);
}

// Points TMPDIR at a directory of the test's own, so that the files an action leaves behind can be
// counted. The members depend on their order: tmp is made inside dir, and tmpdir takes the path of
// tmp. They are destroyed in reverse, which restores the variable before dir goes away.
class RealPackageActions : public RealPackageTools {
protected:
    // The roots live beside the action's temporary directory, not in it.
    test_support::TempDir dir;
    std::filesystem::path tmp = make_tmp(dir.path() / "tmp");
    test::ScopedEnv tmpdir{"TMPDIR", tmp.string()};

    // Creates the directory and passes the path on, so that it exists by the time the member
    // initialiser for TMPDIR runs.
    static std::filesystem::path make_tmp(const std::filesystem::path& path) {
        std::filesystem::create_directory(path);
        return path;
    }
    // dnf may leave its own files in TMPDIR; no log of the action may stay.
    bool no_log_left() const {
        for (const auto& name : test::entries(tmp)) {
            // Matches the prefix alone, since the rest of the log's name differs from run to run.
            if (name.starts_with("quorvane-dnf-")) return false;
        }
        return true;
    }
};

TEST_F(RealPackageActions, EachVerbChangesTheRoot) {
    // Each row lists the complete package set afterwards, so side effects show as well. "update
    // one" must leave qv-alpha at 1.0-1 although 1.1-1 is on offer, and "update all" moves both.
    const struct {
        const char* name;
        payloads::PackageActionPayload request;
        std::string want_installed;
    } cases[] = {
        {"install",
         {PackageActionKind::Install, "qv-delta"},
         "qv-alpha-1.0-1\nqv-beta-1.0-1\nqv-delta-1.0-1\n"},
        {"update one", {PackageActionKind::Update, "qv-beta"}, "qv-alpha-1.0-1\nqv-beta-2.0-1\n"},
        {"remove", {PackageActionKind::Remove, "qv-alpha"}, "qv-beta-1.0-1\n"},
        {"update all",
         {PackageActionKind::UpdateAll, std::nullopt},
         "qv-alpha-1.1-1\nqv-beta-2.0-1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every verb starts again from kBase; sharing a root would make the later expectations
        // depend on the earlier actions.
        PackageRoot root(kBase);
        auto runner = root.runner();
        auto ran = run_package_action(runner, c.request);
        ASSERT_TRUE(ran) << ran.error().message();
        EXPECT_TRUE(ran->succeeded) << ran->output;
        EXPECT_TRUE(ran->output.ends_with("Complete!\n")) << ran->output;
        // Asks rpm about the root itself instead of relying on what dnf printed.
        EXPECT_EQ(root.installed(), c.want_installed);
        EXPECT_TRUE(no_log_left());
    }
}

TEST_F(RealPackageActions, AMissingPackageIsAFailedRunEndingWithDnfsError) {
    PackageRoot root(kBase);
    auto runner = root.runner();
    auto ran = run_package_action(runner, {PackageActionKind::Install, "qv-missing"});
    // Two levels of outcome: `ran` holds a value because dnf started and finished, and succeeded
    // is false because dnf reported an error.
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_FALSE(ran->succeeded);
    EXPECT_TRUE(ran->output.ends_with("Error: Unable to find a match: qv-missing\n"))
        << ran->output;
    EXPECT_TRUE(no_log_left());
}

TEST_F(RealPackageActions, LongOutputWithCarriageReturnsStillEndsWithDnfsLastLine) {
    PackageRoot root(kBase);
    auto runner = root.runner();
    auto ran = run_package_action(runner, {PackageActionKind::Install, "qv-noisy"});
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_TRUE(ran->succeeded);
    // The bound applies to the text after cleaning, in which a replaced byte takes three bytes
    // instead of one.
    EXPECT_LE(ran->output.size(), kOutputTailBytes);
    // The three bytes are U+FFFD in UTF-8, which stands in the output where a carriage return was.
    EXPECT_NE(ran->output.find("\xEF\xBF\xBDprogress line"), std::string::npos);
    EXPECT_TRUE(ran->output.ends_with("Complete!\n"));
    EXPECT_EQ(root.installed(), "qv-alpha-1.0-1\nqv-beta-1.0-1\nqv-noisy-1.0-1\n");
    EXPECT_TRUE(no_log_left());
}

}  // namespace
}  // namespace quorvane::packages
