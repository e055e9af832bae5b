// Packages and package jobs as installed: the agent as its account asks the helper, which runs
// the real rpm and dnf as root at their production command lines. Inside the namespace the
// private /etc points rpm's database and dnf's repositories, cache, logs and history at the
// test's own directory, whose one repository is the package fixture's file:// repository; the
// machine's own package state is never touched.

#include "core/command/process_runner.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "area_agent.hpp"
#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The tests read two parts of this directory: repo/ serves as dnf's repository, and installed/
// holds the packages that are on the system before a test starts.
const fs::path kFixture = QUORVANE_PACKAGES_FIXTURE;

// The package state of one test: rpm's database, dnf's directories and the helper's TMPDIR.
fs::path package_state(const fs::path& work) {
    return work / "packages";
}

// Inside the namespace: the private /etc sends rpm and dnf to the test's package state, with
// qv-alpha 1.0 and qv-beta 1.0 installed; the helper's log files go to its own TMPDIR.
bool install_package_state(const fs::path& work) {
    const auto state = package_state(work);
    std::error_code ec;
    // These names must agree with the paths written into the rpm macros and dnf.conf below, and
    // with the "tmp" that no_log_left() searches.
    for (const char* dir : {"rpmdb", "repos.d", "cache", "log", "persist", "tmp"}) {
        fs::create_directories(state / dir, ec);
        if (ec) return false;
    }
    ::chmod((state / "tmp").c_str(), 0700);
    fs::create_directories("/etc/rpm", ec);
    fs::create_directories("/etc/dnf", ec);
    // rpm reads this when it starts, so it must be in place before the rpm run below. dnf works
    // through rpm's library and so finds the same database.
    test_support::write_file("/etc/rpm/macros", "%_dbpath " + (state / "rpmdb").string() + "\n");
    // {0} is the state path in all four places. Setting reposdir keeps other repository files out
    // of the tests, and skip_if_unavailable=False turns an unreachable repository into an error
    // instead of an empty result.
    test_support::write_file(
        "/etc/dnf/dnf.conf",
        fmt::format("[main]\ngpgcheck=0\ninstallonly_limit=3\nbest=False\n"
                    "skip_if_unavailable=False\nreposdir={0}/repos.d\ncachedir={0}/cache\n"
                    "logdir={0}/log\npersistdir={0}/persist\n",
                    state.string()));
    test_support::write_file(state / "repos.d/qv.repo", "[qv]\nname=qv\nbaseurl=file://" +
                                                            (kFixture / "repo").string() +
                                                            "\ngpgcheck=0\nmetadata_expire=0\n");
    command::ProcessRunner runner;
    // rpm installs both packages in one transaction straight from their files, so the starting
    // versions do not depend on what the repository offers. --nodeps is needed because the new
    // database holds nothing that could meet a dependency.
    const auto installed = runner.run(
        {.tool = command::Tool::Rpm,
         .args = {"-i", "--nodeps", (kFixture / "installed/qv-alpha-1.0-1.noarch.rpm").string(),
                  (kFixture / "installed/qv-beta-1.0-1.noarch.rpm").string()}});
    // The helper and the agent start after this, in this environment.
    ::setenv("TMPDIR", (state / "tmp").c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    return installed.has_value();
}

// The payload of an answer's envelope; empty when there is none.
json::object payload_of(const AreaAgent::Answer& answer) {
    // With an error code the parser does not throw on a body that is not JSON, so such an answer
    // ends as an empty payload and the caller's own check reports it.
    boost::system::error_code ec;
    const auto body = json::parse(answer.body, ec);
    if (ec || !body.is_object()) return {};
    const auto* payload = body.as_object().if_contains("payload");
    // The payload is returned as a copy, because the parsed body it lies in is destroyed on
    // return.
    return payload != nullptr && payload->is_object() ? payload->as_object() : json::object();
}
// A member that is missing or not a string reads as empty, so a comparison fails with a message
// instead of an exception. Callers that must tell a missing member from an empty one use
// contains().
std::string text(const json::object& object, const char* name) {
    const auto* member = object.if_contains(name);
    return member != nullptr && member->is_string() ? std::string(member->as_string()) : "";
}
std::string code_of(const AreaAgent::Answer& answer) {
    return text(payload_of(answer), "code");
}

// name.arch installed->candidate [repo] [S], one record a line.
std::string describe(const AreaAgent::Answer& answer) {
    const auto payload = payload_of(answer);
    const auto* packages = payload.if_contains("packages");
    // The raw body goes into the text so that a failed comparison shows what the agent answered
    // instead of a listing.
    if (packages == nullptr || !packages->is_array()) return "(no listing) " + answer.body;
    std::string out;
    for (const auto& value : packages->as_array()) {
        const auto& r = value.as_object();
        const std::string installed = text(r, "installed_version");
        const std::string candidate = text(r, "candidate_version");
        // An empty version becomes a dash. An installed package without a candidate reads
        // "qv-alpha.noarch 1.0-1->-"; a search hit that is not installed reads "qv-gamma.i686
        // -->3.0-1", where the first dash is the missing version and the rest is the arrow.
        out +=
            fmt::format("{}.{} {}->{}", text(r, "name"), text(r, "architecture"),
                        installed.empty() ? "-" : installed, candidate.empty() ? "-" : candidate);
        if (r.contains("repository")) out += " " + text(r, "repository");
        // at() throws when the member is missing, so each record must carry "security_update" and
        // each listing "truncated", even when they are false.
        if (r.at("security_update").as_bool()) out += " S";
        out += "\n";
    }
    if (payload.at("truncated").as_bool()) out += "(truncated)\n";
    return out;
}

AreaAgent::Answer query(AreaAgent& agent, const std::string& payload) {
    return agent.post("/v1/packages/query", "packages.query", payload);
}
// The records keep the order of the answer, so comparing this text checks the order of the
// packages as well as their versions.
std::string installed(AreaAgent& agent) {
    return describe(query(agent, R"({"kind":"installed","limit":50})"));
}

// fmt turns the doubled braces into single ones. A refused prepare has no id to put here, so
// callers check for status 200 first.
std::string confirm_body(const AreaAgent::Answer& prepared) {
    return fmt::format(R"({{"confirmation_id":"{}"}})",
                       text(payload_of(prepared), "confirmation_id"));
}
AreaAgent::Answer prepare(AreaAgent& agent, const std::string& payload) {
    return agent.post("/v1/root-packages/prepare", "packages.action", payload);
}
// This takes the finished body, not the prepared answer, so that a test can send the same
// confirmation again after a refusal.
AreaAgent::Answer confirm(AreaAgent& agent, const std::string& body) {
    return agent.post("/v1/root-packages/confirm", "packages.action.confirm", body);
}

// The job as its last poll saw it: polled until it has finished, for at most 20 s.
json::object finished_job(AreaAgent& agent, const AreaAgent::Answer& started) {
    const auto body = fmt::format(R"({{"job_id":"{}"}})", text(payload_of(started), "job_id"));
    json::object job;
    // Tells the two ways of ending without a finished job apart: a poll that was refused, and a
    // job still running when the time is up.
    bool answered = true;
    const bool finished = test_support::eventually(
        [&] {
            const auto answer = agent.post("/v1/root-packages/job", "packages.job.query", body);
            answered = answer.status == 200;
            if (!answered) {
                ADD_FAILURE() << answer.body;
                // Returning true ends the polling at once; further polls would only add the same
                // failure again.
                return true;
            }
            // Each poll replaces the job, so after a timeout the message below shows its latest
            // state.
            job = payload_of(answer);
            const auto status = text(job, "status");
            return status == "succeeded" || status == "failed";
        },
        std::chrono::seconds(20));
    // The failure is already recorded, and the empty object makes the caller's check of "status"
    // fail too.
    if (!answered) return {};
    if (!finished) ADD_FAILURE() << "the job did not finish: " << json::serialize(job);
    return job;
}

// Prepares, confirms and follows one action to its end.
json::object run_action(AreaAgent& agent, const std::string& payload) {
    const auto prepared = prepare(agent, payload);
    if (prepared.status != 200) {
        ADD_FAILURE() << payload << ": " << prepared.body;
        return {};
    }
    const auto started = confirm(agent, confirm_body(prepared));
    if (started.status != 200) {
        ADD_FAILURE() << payload << ": " << started.body;
        return {};
    }
    return finished_job(agent, started);
}

// The end of a job's output, its trailing white space dropped.
std::string last_line(const json::object& job) {
    std::string output = text(job, "output");
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    // Without a line break the whole output is its last line. For "Installed:\nComplete!\n" the
    // loop drops the final break, rfind() finds the one before "Complete!", and that word is
    // returned.
    const auto start = output.rfind('\n');
    return start == std::string::npos ? output : output.substr(start + 1);
}

// Skips its tests where the agent cannot be run this way or the packages were not built, and
// supplies the options that give an agent its own package state.
class PackagesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
        // repomd.xml is the index through which dnf finds the rest of a repository's metadata;
        // without it no query or install could work.
        if (!fs::exists(kFixture / "repo/repodata/repomd.xml")) {
            GTEST_SKIP() << "the package fixture was not built";
        }
    }
    // install_package_state writes below /etc, so it has to be handed over as the in_namespace
    // callback and not called from the test itself. Tests using these options reach the package
    // routes, unlike the last test, which names a single capability.
    static AreaAgentOptions with_packages() {
        return {.capabilities = {}, .extra_config = {}, .in_namespace = install_package_state};
    }
    // No log file of the helper's actions is left; dnf's own files may be.
    static bool no_log_left(const AreaAgent& agent) {
        // The iterator throws if the directory does not exist, so the agent must have been started
        // with with_packages().
        for (const auto& entry : fs::directory_iterator(package_state(agent.work()) / "tmp")) {
            if (entry.path().filename().string().starts_with("quorvane-dnf-")) return false;
        }
        return true;
    }
};

TEST_F(PackagesEndToEnd, QueriesThenAnInstallWhileASecondJobWaits) {
    AreaAgent agent(with_packages());
    ASSERT_TRUE(agent.started());

    const auto listed = query(agent, R"({"kind":"installed","limit":50})");
    ASSERT_EQ(listed.status, 200) << listed.body << agent.logs();
    // The repository offers newer versions of both packages, as the updates query below shows, yet
    // a listing of installed packages names no candidate.
    EXPECT_EQ(describe(listed), "qv-alpha.noarch 1.0-1->-\nqv-beta.noarch 1.0-1->-\n");
    const auto listing = payload_of(listed);
    const auto& first = listing.at("packages").as_array().at(0).as_object();
    EXPECT_EQ(text(first, "summary"), "Test package qv-alpha 1.0");
    EXPECT_EQ(text(listing, "kind"), "installed");

    // In the updates only qv-alpha carries the S of a security update. The search is cut at one
    // record, so the listing must say that it was truncated.
    const struct {
        const char* payload;
        const char* want;
    } queries[] = {
        {R"({"kind":"updates","limit":50})",
         "qv-alpha.noarch 1.0-1->1.1-1 qv S\nqv-beta.noarch 1.0-1->2.0-1 qv\n"},
        {R"({"kind":"search","query":"gamma","limit":1})",
         "qv-gamma.i686 -->3.0-1 qv\n(truncated)\n"},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.payload);
        const auto answer = query(agent, q.payload);
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        EXPECT_EQ(describe(answer), q.want);
    }

    // Two confirmed installs: the second is refused while the first runs, and stays pending.
    const auto delta = prepare(agent, R"({"action":"install","package":"qv-delta"})");
    // Preparing accepts a name that no repository has; it is dnf that reports it, once the job
    // runs.
    const auto missing = prepare(agent, R"({"action":"install","package":"qv-nothing"})");
    ASSERT_EQ(delta.status, 200) << delta.body;
    ASSERT_EQ(missing.status, 200) << missing.body;
    EXPECT_EQ(text(payload_of(delta), "package"), "qv-delta");
    const auto started = confirm(agent, confirm_body(delta));
    ASSERT_EQ(started.status, 200) << started.body;
    // This must come right after the first confirmation: the 409 is only given while the qv-delta
    // job is still running.
    const auto busy = confirm(agent, confirm_body(missing));
    EXPECT_EQ(busy.status, 409) << busy.body;
    EXPECT_EQ(code_of(busy), "package_job_busy");

    // The job has to be followed to its end before the second confirmation is sent again, or that
    // would be refused as busy once more.
    const auto job = finished_job(agent, started);
    EXPECT_EQ(text(job, "status"), "succeeded") << text(job, "output") << agent.logs();
    EXPECT_EQ(text(job, "action"), "install");
    EXPECT_EQ(text(job, "package"), "qv-delta");
    EXPECT_TRUE(job.contains("finished_at"));
    EXPECT_EQ(last_line(job), "Complete!") << text(job, "output");
    EXPECT_EQ(installed(agent),
              "qv-alpha.noarch 1.0-1->-\nqv-beta.noarch 1.0-1->-\nqv-delta.noarch 1.0-1->-\n");

    // The refused confirmation still holds; its dnf fails, and the job ends with dnf's error.
    const auto second = confirm(agent, confirm_body(missing));
    ASSERT_EQ(second.status, 200) << second.body;
    const auto failed = finished_job(agent, second);
    EXPECT_EQ(text(failed, "status"), "failed");
    EXPECT_EQ(last_line(failed), "Error: Unable to find a match: qv-nothing")
        << text(failed, "output");
    // By now one job has succeeded and one has failed, so the clean-up is checked for both
    // endings.
    EXPECT_TRUE(no_log_left(agent));
}

TEST_F(PackagesEndToEnd, UpdateUpdateAllAndRemove) {
    AreaAgent agent(with_packages());
    ASSERT_TRUE(agent.started());
    // The steps share one agent and build on each other, so their order matters. qv-beta goes to
    // 2.0-1 first, which leaves only qv-alpha for update_all to raise to 1.1-1; the removal then
    // leaves qv-alpha alone.
    const struct {
        const char* payload;
        const char* installed_after;
    } steps[] = {
        {R"({"action":"update","package":"qv-beta"})",
         "qv-alpha.noarch 1.0-1->-\nqv-beta.noarch 2.0-1->-\n"},
        {R"({"action":"update_all"})", "qv-alpha.noarch 1.1-1->-\nqv-beta.noarch 2.0-1->-\n"},
        {R"({"action":"remove","package":"qv-beta"})", "qv-alpha.noarch 1.1-1->-\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.payload);
        const auto job = run_action(agent, step.payload);
        EXPECT_EQ(text(job, "status"), "succeeded") << text(job, "output") << agent.logs();
        EXPECT_EQ(last_line(job), "Complete!") << text(job, "output");
        EXPECT_EQ(installed(agent), step.installed_after);
    }
    EXPECT_TRUE(no_log_left(agent));
}

TEST_F(PackagesEndToEnd, RefusalsRunNothing) {
    AreaAgent agent(with_packages());
    ASSERT_TRUE(agent.started());
    // The values with a leading dash would read as options on a command line and are refused with
    // 400, the message naming the field. The two ids are well formed but were never handed out, so
    // they get past the format check and end in 410 and 404.
    const struct {
        const char* path;
        const char* kind;
        const char* payload;
        int status;
        const char* code;
        const char* in_message;
    } cases[] = {
        {"/v1/root-packages/prepare", "packages.action", R"({"action":"install"})", 400,
         "invalid_request", "packages.action.package"},
        {"/v1/root-packages/prepare", "packages.action",
         R"({"action":"remove","package":"-x qv-alpha"})", 400, "invalid_request",
         "packages.package.name"},
        {"/v1/packages/query", "packages.query", R"({"kind":"search","query":"-q","limit":5})", 400,
         "invalid_request", "packages.query.query"},
        {"/v1/root-packages/confirm", "packages.action.confirm",
         R"({"confirmation_id":"6f1c8f8e-3f8a-4d3b-9a51-5b7c2d1e0f42"})", 410,
         "package_confirmation_expired", ""},
        {"/v1/root-packages/job", "packages.job.query",
         R"({"job_id":"6f1c8f8e-3f8a-4d3b-9a51-5b7c2d1e0f42"})", 404, "package_job_not_found", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto answer = agent.post(c.path, c.kind, c.payload);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(code_of(answer), c.code);
        EXPECT_NE(text(payload_of(answer), "message").find(c.in_message), std::string::npos)
            << answer.body;
    }
    EXPECT_EQ(installed(agent), "qv-alpha.noarch 1.0-1->-\nqv-beta.noarch 1.0-1->-\n");
    // Stricter than no_log_left(): no action has run here, so the directory must hold nothing at
    // all, dnf's own files included.
    EXPECT_TRUE(fs::is_empty(package_state(agent.work()) / "tmp"));
}

TEST_F(PackagesEndToEnd, EachRouteNeedsItsCapabilities) {
    // Managing without "terminal.root", and without "packages.read".
    AreaAgent agent({.capabilities = {"packages.manage"}, .extra_config = {}, .in_namespace = {}});
    ASSERT_TRUE(agent.started());
    // The payloads are valid, so a 403 can only come from the capabilities. The ids are those that
    // give 410 and 404 in the test above; here the refusal has to come before any lookup.
    const struct {
        const char* path;
        const char* kind;
        const char* payload;
    } cases[] = {
        {"/v1/packages/query", "packages.query", R"({"kind":"installed","limit":5})"},
        {"/v1/root-packages/prepare", "packages.action", R"({"action":"update_all"})"},
        {"/v1/root-packages/confirm", "packages.action.confirm",
         R"({"confirmation_id":"6f1c8f8e-3f8a-4d3b-9a51-5b7c2d1e0f42"})"},
        {"/v1/root-packages/job", "packages.job.query",
         R"({"job_id":"6f1c8f8e-3f8a-4d3b-9a51-5b7c2d1e0f42"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = agent.post(c.path, c.kind, c.payload);
        EXPECT_EQ(answer.status, 403) << answer.body;
        EXPECT_EQ(code_of(answer), "capability_not_granted");
    }
}

}  // namespace
}  // namespace quorvane::daemon_test
