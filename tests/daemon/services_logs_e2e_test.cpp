// Services and the journal as installed: the agent as its account lists services with the real
// systemctl (no manager here), the helper as root controls them and reads the journal with the
// real journalctl at its production command line, from a made journal mounted where journald
// keeps it.

#include "core/base/json/codec.hpp"
#include "core/command/process_runner.hpp"
#include "core/logs/query.hpp"
#include "core/services/listing.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "area_agent.hpp"
#include "support/https_test_client.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;

// The payload of an answer's envelope, or its failure message.
std::string payload_of(const AreaAgent::Answer& answer) {
    boost::system::error_code ec;
    const auto body = boost::json::parse(answer.body, ec);
    if (ec || !body.is_object() || !body.as_object().contains("payload")) return answer.body;
    return boost::json::serialize(body.at("payload"));
}
std::string message_of(const AreaAgent::Answer& answer) {
    boost::system::error_code ec;
    const auto body = boost::json::parse(answer.body, ec);
    if (ec) return answer.body;
    const auto* message = body.at("payload").as_object().if_contains("message");
    return message != nullptr && message->is_string() ? std::string(message->as_string()) : "";
}

// Inside the namespace: a tmpfs over /var/log/journal holding the test journal as
// <machine-id>/system.journal, as journald would keep it.
bool mount_test_journal(const fs::path&) {
    std::string id;
    std::ifstream("/etc/machine-id") >> id;
    if (id.size() != 32) {
        id = "0123456789abcdef0123456789abcdef";
        std::ofstream("/etc/machine-id") << id << "\n";
    }
    std::error_code ec;
    fs::create_directories("/var/log/journal", ec);
    if (::mount("tmpfs", "/var/log/journal", "tmpfs", 0, "mode=0755") != 0) return false;
    fs::create_directories("/var/log/journal/" + id, ec);
    if (ec) return false;
    fs::copy_file(QUORVANE_TEST_JOURNAL, "/var/log/journal/" + id + "/system.journal", ec);
    return !ec;
}

TEST(ServicesEndToEnd, TheJournalAndTheServicesAsInstalled) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = mount_test_journal});
    ASSERT_TRUE(agent.started());

    // The helper's journalctl reads /var/log/journal; the same query straight on the file.
    command::ProcessRunner direct(command::ProcessRunner::TestSetup{
        .tool_directory = {},
        .leading_args = {
            {command::Tool::Journalctl, {std::string("--file=") + QUORVANE_TEST_JOURNAL}}}});
    const struct {
        const char* payload;
        payloads::LogsQueryPayload query;
    } queries[] = {
        {R"({"since_minutes":5,"limit":10})", {5, 10, std::nullopt, std::nullopt}},
        {R"({"since_minutes":5,"limit":200,"maximum_priority":2,"service":"demo.service"})",
         {5, 200, 2, "demo.service"}},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.payload);
        const auto answer = agent.post("/v1/logs/query", "logs.query", q.payload);
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        auto want = logs::query_journal(direct, q.query);
        ASSERT_TRUE(want) << want.error().message();
        EXPECT_FALSE(want->entries.empty());
        EXPECT_EQ(payload_of(answer), json::write(*want));
    }
    const auto big = agent.post("/v1/logs/query", "logs.query",
                                R"({"since_minutes":60,"limit":200,"service":"big.service"})");
    EXPECT_EQ(big.status, 500);
    EXPECT_EQ(message_of(big), "root helper failed: root helper operation failed");

    // No manager answers here: systemctl fails at once.
    const auto listing = agent.post("/v1/services/list", "services.list", "{}");
    EXPECT_EQ(listing.status, 500) << listing.body;
    EXPECT_EQ(message_of(listing), "service operation failed: systemd operation failed");
    const auto bad_name = agent.post("/v1/root-services/control", "services.control",
                                     R"({"name":"a b.service","action":"start"})");
    EXPECT_EQ(bad_name.status, 400);
    EXPECT_EQ(message_of(bad_name), "contract validation failed: invalid field services.unit.name");
    const auto control = agent.post("/v1/root-services/control", "services.control",
                                    R"({"name":"demo.service","action":"restart"})");
    EXPECT_EQ(control.status, 500) << control.body;
    EXPECT_EQ(message_of(control), "root helper failed: root helper operation failed");
}

// A systemctl that answers the listing from the captures of tests/fixtures/services, whose show
// output ends with two units a listing cannot carry: a description with terminal escapes and a
// status text of 600 characters. Bound over the real one in the namespace (no manager here).
bool replaying_systemctl(const fs::path& work) {
    const auto dir = work / "systemctl";
    fs::create_directories(dir);
    const fs::path fixtures = fs::path(QUORVANE_FIXTURES_DIR) / "services";
    for (const char* fixture : {"list-units.txt", "list-unit-files.txt"}) {
        fs::copy_file(fixtures / fixture, dir / fixture);
    }
    test_support::write_file(
        dir / "show.txt",
        test_support::read_file(fixtures / "show-units.txt") +
            "\n\nId=escaped.service\nDescription=Escaped \x1b[1mbold\x1b[0m\nLoadState=loaded\n"
            "ActiveState=active\nSubState=running\nMainPID=0\n\n"
            "Id=chatty.service\nDescription=Chatty\nLoadState=loaded\nActiveState=active\n"
            "SubState=running\nMainPID=0\nStatusText=" +
            std::string(600, 's') + "\n");
    const auto stub = dir / "systemctl";
    // The agent's systemctl puts --no-ask-password first.
    test_support::write_file(stub,
                             "#!/bin/sh\ncase \"$2\" in\n"
                             "list-units) exec cat " +
                                 (dir / "list-units.txt").string() +
                                 " ;;\n"
                                 "list-unit-files) exec cat " +
                                 (dir / "list-unit-files.txt").string() +
                                 " ;;\n"
                                 "show) exec cat " +
                                 (dir / "show.txt").string() +
                                 " ;;\n"
                                 "esac\nexit 1\n");
    ::chmod(stub.c_str(), 0755);
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        if (::mount(stub.c_str(), path, nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

// The two odd units are left out of the listing, which answers with every other unit, says it
// is not complete, and logs one warning naming the rule's field and the number left out.
TEST(ServicesEndToEnd, UnitsThatBreakTheUnitRuleAreLeftOut) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = replaying_systemctl});
    ASSERT_TRUE(agent.started());
    const auto answer = agent.post("/v1/services/list", "services.list", "{}");
    ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
    const auto listing = boost::json::parse(answer.body).at("payload");
    EXPECT_TRUE(listing.at("truncated").as_bool());
    std::vector<std::string> names;
    for (const auto& unit : listing.at("services").as_array()) {
        names.emplace_back(unit.at("name").as_string());
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"cron.service", "dbus.service", "nonexistent.service",
                                        R"(systemd-fsck@dev-disk-by\x2duuid-1f2e.service)"}));
    const auto logs = agent.logs();
    const auto warning = logs.find("listing records left out");
    ASSERT_NE(warning, std::string::npos) << logs;
    // The line without its colours.
    std::string line;
    for (std::size_t at = warning; at < logs.size() && logs[at] != '\n'; ++at) {
        if (logs[at] == '\x1b') {
            at = logs.find('m', at);
            if (at == std::string::npos) break;
            continue;
        }
        line += logs[at];
    }
    EXPECT_NE(line.find("area=services"), std::string::npos) << line;
    EXPECT_NE(line.find("field=services.unit.description"), std::string::npos) << line;
    EXPECT_NE(line.find("count=2"), std::string::npos) << line;
    EXPECT_EQ(logs.find("listing records left out", warning + 1), std::string::npos) << logs;
}

// A systemctl that is accepted and never answers, bound over the real one in the namespace.
bool hang_systemctl(const fs::path& work) {
    const auto stub = work / "hung-systemctl";
    test_support::write_file(stub, "#!/bin/sh\nexec sleep 600\n");
    ::chmod(stub.c_str(), 0755);
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        if (::mount(stub.c_str(), path, nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

// The test client waits for an answer longer than the listing waits for one systemctl run.
static_assert(test_support::kExchangeBound > services::ListingBounds{}.per_run);

TEST(ServicesEndToEnd, AHungManagerFailsTheListingWithinItsBound) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = hang_systemctl});
    ASSERT_TRUE(agent.started());
    const auto began = std::chrono::steady_clock::now();
    auto listing = std::async(
        std::launch::async, [&] { return agent.post("/v1/services/list", "services.list", "{}"); });
    // Other requests are answered while the listing waits.
    EXPECT_EQ(agent.get("/v1/heartbeat").status, 200);
    const auto answer = listing.get();
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(message_of(answer), "service operation failed: systemd operation failed");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}

}  // namespace
}  // namespace quorvane::daemon_test
