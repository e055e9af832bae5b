// Schedules against the real manager and the real cron daemon: an agent timer through its whole
// life, a cron entry run at once, and an every-minute entry that cron itself fires.

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

Answer control(const std::string& payload) {
    return BootedSystem::post("/v1/root-schedules/control", "schedules.control", payload);
}
Answer control(const std::string& action, const std::string& id, bool enabled) {
    return control(fmt::format(R"({{"action":"{}","id":"{}","enabled":{}}})", action, id, enabled));
}

// The task named `name` in a listing, or null.
json::value task_named(const json::value& listing, const std::string& name) {
    for (const auto& task : listing.at("tasks").as_array()) {
        if (task.at("name") == json::string_view(name)) return task;
    }
    return nullptr;
}
json::value listed(const std::string& name) {
    const auto answer = BootedSystem::post("/v1/schedules/list", "schedules.list", "{}");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.status == 200 ? task_named(answer.payload, name) : json::value(nullptr);
}

TEST(BootedSchedules, AnAgentTimerIsCreatedListedRunSwitchedAndDeleted) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const auto created = control(
        R"({"action":"create","kind":"systemd_timer","name":"Booted timer","schedule":"daily",)"
        R"("command":"/bin/echo booted-timer-ran","user":"root","enabled":true})");
    ASSERT_EQ(created.status, 200) << created.body;
    const auto task = task_named(created.payload.at("listing"), "Booted timer");
    ASSERT_TRUE(task.is_object()) << created.body;
    const std::string id(task.at("id").as_string());
    const std::string service = id.substr(0, id.size() - 6) + ".service";
    EXPECT_TRUE(task.at("managed").as_bool());
    EXPECT_EQ(BootedSystem::line_of("systemctl is-active -- " + id), "active");

    // Listed with the next elapse the manager computed.
    const auto seen = listed("Booted timer");
    ASSERT_TRUE(seen.is_object());
    EXPECT_TRUE(seen.at("next_run").is_string()) << json::serialize(seen);
    EXPECT_TRUE(seen.at("enabled").as_bool());

    ASSERT_EQ(control("run_now", id, true).status, 200);
    EXPECT_TRUE(test_support::eventually(
        [&] {
            return BootedSystem::shell("journalctl --no-pager -o cat -u " + service)
                       .out.find("booted-timer-ran") != std::string::npos;
        },
        10s));

    auto off = control("disable", id, false);
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_FALSE(task_named(off.payload.at("listing"), "Booted timer").at("enabled").as_bool());
    EXPECT_EQ(BootedSystem::line_of("systemctl is-enabled -- " + id), "disabled");
    auto on = control("enable", id, true);
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_TRUE(task_named(on.payload.at("listing"), "Booted timer").at("enabled").as_bool());
    EXPECT_EQ(BootedSystem::line_of("systemctl is-enabled -- " + id), "enabled");

    const auto deleted = control("delete", id, true);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_TRUE(task_named(deleted.payload.at("listing"), "Booted timer").is_null());
    EXPECT_FALSE(fs::exists(BootedSystem::host_path("/etc/systemd/system/" + id)));
    EXPECT_TRUE(listed("Booted timer").is_null());
}

// A managed cron entry of root that runs `command`; its id.
std::string create_cron(const std::string& name, const std::string& schedule,
                        const std::string& command) {
    const auto created =
        control(fmt::format(R"({{"action":"create","kind":"cron","name":"{}","schedule":"{}",)"
                            R"("command":{},"user":"root","enabled":true}})",
                            name, schedule, json::serialize(json::string(command))));
    EXPECT_EQ(created.status, 200) << created.body;
    if (created.status != 200) return "";
    const auto task = task_named(created.payload.at("listing"), name);
    return task.is_object() ? std::string(task.at("id").as_string()) : "";
}

// One case for both entries: parallel changes of the one managed cron file would race.
TEST(BootedSchedules, CronEntriesRunAtOnceAndByTheCronDaemon) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    // First the entry cron fires itself: cron reads the changed file at the next minute. Its
    // "%" reaches the command, where cron would end an unescaped one.
    const fs::path fired = "/var/tmp/qla-booted-cron-fired";
    const auto every_minute =
        create_cron("Booted every minute", "* * * * *", "printf '%s\\n' 50% > " + fired.string());
    ASSERT_FALSE(every_minute.empty());
    const auto created_at = std::chrono::steady_clock::now();

    const fs::path ran = "/var/tmp/qla-booted-cron-now";
    // The entry run at once keeps its limits: the helper's tool (runuser) starts with the usual
    // soft descriptor limit, not the one the helper raised its own to.
    const auto nightly =
        create_cron("Booted nightly", "@daily", "cat /proc/self/limits > " + ran.string());
    ASSERT_TRUE(nightly.starts_with("cron:")) << nightly;
    const auto seen = listed("Booted nightly");
    ASSERT_TRUE(seen.is_object());
    EXPECT_EQ(seen.at("source"), "/etc/cron.d/quorvane-agent");
    EXPECT_EQ(seen.at("user"), "root");
    EXPECT_EQ(seen.at("schedule"), "@daily");
    ASSERT_EQ(control("run_now", nightly, true).status, 200);
    EXPECT_TRUE(fs::exists(BootedSystem::host_path(ran)));
    EXPECT_EQ(BootedSystem::line_of("awk '/^Max open files/ { print $4 }' " + ran.string()),
              "1024");
    ASSERT_EQ(control("delete", nightly, true).status, 200);
    EXPECT_TRUE(listed("Booted nightly").is_null());

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        created_at + 70s - std::chrono::steady_clock::now());
    EXPECT_TRUE(
        test_support::eventually([&] { return fs::exists(BootedSystem::host_path(fired)); }, left));
    EXPECT_TRUE(test_support::eventually(
        [&] { return BootedSystem::shell("cat " + fired.string()).out == "50%\n"; }, 2s));
    ASSERT_EQ(control("delete", every_minute, true).status, 200);
    EXPECT_TRUE(listed("Booted every minute").is_null());
}

}  // namespace
}  // namespace quorvane::booted_test
