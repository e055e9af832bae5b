// Schedules end to end: the agent as its account asks the root helper, which reads the crontabs
// of a private /etc and /var/spool and a systemctl stub that replays captured listings (no
// system manager runs here) and records every changing call.
#include "core/schedules/cron_entry.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "area_agent.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;

// The stub's own directory is named in it: bound over /usr/bin/systemctl, $0 says nothing.
std::string stub_script(const fs::path& dir) {
    return "#!/bin/sh\n"
           "dir=" +
           dir.string() +
           "\n"
           "case \"$1\" in\n"
           "list-unit-files) exec cat \"$dir/list-unit-files.txt\" ;;\n"
           "show) exec cat \"$dir/show-timers.txt\" ;;\n"
           "esac\n"
           "echo \"$*\" >> \"$dir/calls\"\n";
}

bool prepare(const fs::path& work) {
    const auto stub = work / "systemctl";
    fs::create_directories(stub);
    for (const char* fixture : {"list-unit-files.txt", "show-timers.txt"}) {
        fs::copy_file(fs::path(QUORVANE_FIXTURES_DIR) / "schedules" / fixture, stub / fixture);
    }
    test_support::write_file(stub / "systemctl", stub_script(stub));
    fs::permissions(stub / "systemctl", fs::perms(0755));
    if (::mount((stub / "systemctl").c_str(), "/usr/bin/systemctl", nullptr, MS_BIND, nullptr) !=
        0) {
        return false;
    }
    fs::create_directories(work / "spool/cron/crontabs");
    if (::mount((work / "spool").c_str(), "/var/spool", nullptr, MS_BIND, nullptr) != 0) {
        return false;
    }
    fs::create_directories(work / "out");
    fs::permissions(work / "out", fs::perms(0777));
    if (std::system("useradd --no-create-home --shell /bin/sh qsched-e2e") != 0) return false;
    // Only the test's crontabs: the copy of /etc loses the machine's own.
    fs::remove_all("/etc/cron.d");
    fs::remove("/etc/crontab");
    fs::create_directories("/etc/cron.d");
    test_support::write_file("/etc/cron.d/e2e-jobs", "MAILTO=\"\"\n0 1 * * * root /bin/true\n");
    test_support::write_file("/var/spool/cron/crontabs/qsched-e2e",
                             "*/5 * * * * id -un > " + (work / "out/proof").string() + "\n");
    // A stray copy beside the crontabs, named after no account: cron ignores it.
    test_support::write_file("/var/spool/cron/root.bak", "0 3 * * * /bin/false\n");
    return true;
}

boost::json::value payload_of(const AreaAgent::Answer& answer) {
    return boost::json::parse(answer.body).at("payload");
}

TEST(SchedulesEndToEnd, ListsChangesAndRunsThroughTheHelper) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = prepare});
    ASSERT_TRUE(agent.started());

    const auto listing = agent.post("/v1/schedules/list", "schedules.list", "{}");
    ASSERT_EQ(listing.status, 200) << listing.body << agent.logs();
    const auto tasks = payload_of(listing).at("tasks").as_array();
    ASSERT_EQ(tasks.size(), 11U) << listing.body;
    // The stray file's entry is left out, and the listing says that something is.
    EXPECT_TRUE(payload_of(listing).at("truncated").as_bool());
    std::string user_entry;
    for (const auto& task : tasks) {
        EXPECT_NE(task.at("source"), "/var/spool/cron/root.bak");
        if (task.at("source") == "/var/spool/cron/crontabs/qsched-e2e") {
            user_entry = std::string(task.at("id").as_string());
            EXPECT_EQ(task.at("user"), "qsched-e2e");
        }
    }
    ASSERT_FALSE(user_entry.empty()) << listing.body;

    // Run at once as its user, waited for.
    const auto ran =
        agent.post("/v1/root-schedules/control", "schedules.control",
                   R"({"action":"run_now","id":")" + user_entry + R"(","enabled":true})");
    ASSERT_EQ(ran.status, 200) << ran.body << agent.logs();
    EXPECT_EQ(test_support::read_file(agent.work() / "out/proof"), "qsched-e2e\n");

    const auto created = agent.post(
        "/v1/root-schedules/control", "schedules.control",
        R"({"action":"create","kind":"systemd_timer","name":"Report","schedule":"daily",)"
        R"("command":"/bin/true","user":"qsched-e2e","enabled":true})");
    ASSERT_EQ(created.status, 200) << created.body << agent.logs();
    const auto calls = test_support::read_file(agent.work() / "systemctl/calls");
    EXPECT_TRUE(calls.starts_with("daemon-reload\nenable --now quorvane-schedule-")) << calls;
    std::size_t units = 0;
    for (const auto& entry : fs::directory_iterator(agent.work() / "etc/systemd/system")) {
        if (entry.path().filename().string().starts_with("quorvane-schedule-")) ++units;
    }
    EXPECT_EQ(units, 2U);

    // Bad input is refused naming the field, and changes nothing.
    const auto bad =
        agent.post("/v1/root-schedules/control", "schedules.control",
                   R"({"action":"create","kind":"cron","name":"a\nb","schedule":"@daily",)"
                   R"("command":"c","user":"root","enabled":true})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("schedules.control.name"), std::string::npos) << bad.body;
    // A line cron would skip is refused before the helper is asked, one for no account by it.
    for (const char* schedule : {"1 2 3", "61 * * * *"}) {
        SCOPED_TRACE(schedule);
        const auto refused = agent.post(
            "/v1/root-schedules/control", "schedules.control",
            R"({"action":"create","kind":"cron","name":"n","schedule":")" + std::string(schedule) +
                R"(","command":"c","user":"root","enabled":true})");
        EXPECT_EQ(refused.status, 400);
        EXPECT_NE(refused.body.find("invalid field schedules.task.schedule"), std::string::npos)
            << refused.body;
    }
    const auto nobody = agent.post(
        "/v1/root-schedules/control", "schedules.control",
        R"({"action":"create","kind":"cron","name":"n","schedule":"0 1 * * *","command":"c",)"
        R"("user":"qsched-nobody","enabled":true})");
    EXPECT_EQ(nobody.status, 400);
    EXPECT_NE(nobody.body.find("invalid_file_operation"), std::string::npos) << nobody.body;
    EXPECT_FALSE(fs::exists(agent.work() / "etc/cron.d/quorvane-agent"));

    const auto cron = agent.post("/v1/root-schedules/control", "schedules.control",
                                 R"({"action":"create","kind":"cron","name":"Nightly",)"
                                 R"("schedule":"@daily","command":"/bin/true","user":"root",)"
                                 R"("enabled":false})");
    ASSERT_EQ(cron.status, 200) << cron.body;
    const auto managed = test_support::read_file(agent.work() / "etc/cron.d/quorvane-agent");
    EXPECT_TRUE(managed.ends_with("\n# QUORVANE-DISABLED @daily root /bin/true\n")) << managed;
    struct stat st {};
    ASSERT_EQ(::stat((agent.work() / "etc/cron.d/quorvane-agent").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644U);
}

constexpr std::string_view kLinkedCrontab = "0 2 * * * root /bin/false\n";

// The crontabs above, and a link in /etc/cron.d to a crontab elsewhere in /etc.
bool prepare_with_link(const fs::path& work) {
    if (!prepare(work)) return false;
    test_support::write_file("/etc/linked-crontab", std::string(kLinkedCrontab));
    std::error_code error;
    fs::create_symlink("/etc/linked-crontab", "/etc/cron.d/linked", error);
    return !error;
}

// A link in /etc/cron.d fails nothing: it is left out (never followed) and said to be, every
// other crontab's entries are listed, and a control naming its entry finds nothing to change.
TEST(SchedulesEndToEnd, ALinkInCronDIsLeftOutOfAServedListing) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = prepare_with_link});
    ASSERT_TRUE(agent.started());

    const auto listing = agent.post("/v1/schedules/list", "schedules.list", "{}");
    ASSERT_EQ(listing.status, 200) << listing.body << agent.logs();
    const auto payload = payload_of(listing);
    EXPECT_TRUE(payload.at("truncated").as_bool());
    std::vector<std::string> sources;
    for (const auto& task : payload.at("tasks").as_array()) {
        if (task.at("kind") == "cron") sources.emplace_back(task.at("source").as_string());
    }
    EXPECT_EQ(sources, (std::vector<std::string>{"/etc/cron.d/e2e-jobs",
                                                 "/var/spool/cron/crontabs/qsched-e2e"}));

    // The id its entry would have, were the link read as a crontab.
    std::vector<schedules::CronEntry> entries;
    ASSERT_FALSE(schedules::parse_crontab(
        {.path = "/etc/cron.d/linked", .user_column = true, .file_user = std::nullopt},
        kLinkedCrontab, entries));
    ASSERT_EQ(entries.size(), 1U);
    for (const char* action : {"disable", "delete"}) {
        SCOPED_TRACE(action);
        const auto refused = agent.post("/v1/root-schedules/control", "schedules.control",
                                        R"({"action":")" + std::string(action) + R"(","id":")" +
                                            entries[0].task.id + R"(","enabled":false})");
        EXPECT_EQ(refused.status, 404) << refused.body;
        EXPECT_NE(refused.body.find("root_terminal_not_found"), std::string::npos) << refused.body;
    }
    EXPECT_EQ(fs::read_symlink(agent.work() / "etc/cron.d/linked"), "/etc/linked-crontab");
    EXPECT_EQ(test_support::read_file(agent.work() / "etc/linked-crontab"), kLinkedCrontab);
}

}  // namespace
}  // namespace quorvane::daemon_test
