// Accounts end to end: the agent as its own account, the real helper as root running the real
// account tools on the namespace's private copy of /etc, and a signed client.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "area_agent.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr const char* kControl = "/v1/root-accounts/control";

// An account-control payload: the members every request carries, then `more`.
std::string control(const std::string& action, const std::string& more,
                    const std::string& keys = "[]") {
    return R"({"action":")" + action + R"(","supplementary_groups":[],"authorized_keys":)" + keys +
           R"(,"remove_home":false,"create_home":false)" + (more.empty() ? "" : "," + more) + "}";
}

json::value payload_of(const AreaAgent::Answer& answer) {
    return json::parse(answer.body).at("payload");
}

const json::object* user_in(const json::value& listing, std::string_view name) {
    for (const auto& user : listing.at("users").as_array()) {
        if (user.at("username").as_string() == name) return &user.as_object();
    }
    return nullptr;
}

const json::object* group_in(const json::value& listing, std::string_view name) {
    for (const auto& group : listing.at("groups").as_array()) {
        if (group.at("name").as_string() == name) return &group.as_object();
    }
    return nullptr;
}

TEST(AccountsEndToEnd, ListChangeAndReadKeysThroughTheHelper) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {}, .extra_config = {}, .in_namespace = [](const fs::path& work) {
             fs::create_directory(work / "homes");
             fs::create_directory(work / "elsewhere");
             return true;
         }});
    ASSERT_TRUE(agent.started());
    const auto home = (agent.work() / "homes/qvt_erin").string();

    const auto listed = agent.post("/v1/accounts/list", "accounts.list", "{}");
    ASSERT_EQ(listed.status, 200) << listed.body << agent.logs();
    EXPECT_NE(user_in(payload_of(listed), "quorvane-agent"), nullptr);

    auto crew = agent.post(kControl, "accounts.control",
                           control("group_create", R"("group_name":"qvt_crew")"));
    ASSERT_EQ(crew.status, 200) << crew.body << agent.logs();
    EXPECT_EQ(payload_of(crew).at("action").as_string(), "group_create");
    EXPECT_NE(group_in(payload_of(crew).at("listing"), "qvt_crew"), nullptr);

    const auto made = agent.post(
        kControl, "accounts.control",
        R"({"action":"user_create","username":"qvt_erin","full_name":"Erin E","home_directory":")" +
            home +
            R"(","login_shell":"/bin/sh","supplementary_groups":["qvt_crew"],)"
            R"("authorized_keys":[],"remove_home":false,"create_home":true})");
    ASSERT_EQ(made.status, 200) << made.body << agent.logs();
    const auto made_payload = payload_of(made);
    const auto* erin = user_in(made_payload.at("listing"), "qvt_erin");
    ASSERT_NE(erin, nullptr);
    EXPECT_EQ(erin->at("full_name").as_string(), "Erin E");
    EXPECT_EQ(json::serialize(erin->at("groups")), R"(["qvt_crew","qvt_erin"])");
    EXPECT_TRUE(fs::is_directory(home));

    // The password reaches the shadow copy and nothing of it comes back.
    const auto password = agent.post(
        kControl, "accounts.control",
        control("password_set", R"("username":"qvt_erin","password":"a long passphrase")"));
    ASSERT_EQ(password.status, 200) << password.body;
    EXPECT_EQ(password.body.find("passphrase"), std::string::npos);
    const auto shadow = test_support::read_file(agent.work() / "etc/shadow");
    const auto line = shadow.find("\nqvt_erin:$");
    EXPECT_NE(line, std::string::npos);
    EXPECT_EQ(agent.logs().find("passphrase"), std::string::npos);

    const auto keys = agent.post(kControl, "accounts.control",
                                 control("authorized_keys_replace", R"("username":"qvt_erin")",
                                         R"(["ssh-ed25519 AAAA one","ssh-rsa BBBB two"])"));
    ASSERT_EQ(keys.status, 200) << keys.body;
    EXPECT_EQ(user_in(payload_of(keys).at("listing"), "qvt_erin")
                  ->at("authorized_key_count")
                  .to_number<int>(),
              2);
    const auto read = agent.post("/v1/accounts/authorized-keys", "accounts.authorized_keys.query",
                                 R"({"username":"qvt_erin"})");
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(json::serialize(payload_of(read).at("keys")),
              R"(["ssh-ed25519 AAAA one","ssh-rsa BBBB two"])");

    // A user who swaps ~/.ssh for a link gets neither a write nor a read through it.
    fs::rename(fs::path(home) / ".ssh", fs::path(home) / ".ssh.moved");
    fs::create_directory_symlink(agent.work() / "elsewhere", fs::path(home) / ".ssh");
    const auto swapped = agent.post(kControl, "accounts.control",
                                    control("authorized_keys_replace", R"("username":"qvt_erin")",
                                            R"(["ssh-ed25519 AAAA evil"])"));
    EXPECT_EQ(swapped.status, 400) << swapped.body;
    EXPECT_TRUE(fs::is_empty(agent.work() / "elsewhere"));
    EXPECT_EQ(agent
                  .post("/v1/accounts/authorized-keys", "accounts.authorized_keys.query",
                        R"({"username":"qvt_erin"})")
                  .status,
              400);

    // Bad input gets its 400 and changes nothing.
    const auto option =
        agent.post(kControl, "accounts.control", control("group_create", R"("group_name":"-r")"));
    EXPECT_EQ(option.status, 400) << option.body;
    EXPECT_EQ(test_support::read_file(agent.work() / "etc/group").find("\n-r:"), std::string::npos);

    const auto gone = agent.post(kControl, "accounts.control",
                                 control("user_delete", R"("username":"qvt_erin")"));
    ASSERT_EQ(gone.status, 200) << gone.body;
    EXPECT_EQ(user_in(payload_of(gone).at("listing"), "qvt_erin"), nullptr);
    // The tool's refusal of a user that no longer exists.
    const auto again =
        agent.post(kControl, "accounts.control", control("user_lock", R"("username":"qvt_erin")"));
    EXPECT_EQ(again.status, 500) << again.body;
}

// Entries real machines hold: a Samba machine account `host$` (useradd takes it), which the
// listing shows, and a passwd line with an empty shell (the system reads /bin/sh then), which a
// listed account cannot carry: it is left out and the listing says so. Listing and changes
// answer, with every other account there.
TEST(AccountsEndToEnd, OddEntriesNeverFailTheListing) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {}, .extra_config = {}, .in_namespace = [](const fs::path&) {
             if (std::system("useradd --no-create-home --shell /usr/sbin/nologin 'host$'") != 0) {
                 return false;
             }
             std::ofstream("/etc/passwd", std::ios::app)
                 << "qvt_noshell:x:1999:1999::/nonexistent:\n";
             return true;
         }});
    ASSERT_TRUE(agent.started());

    const auto listed = agent.post("/v1/accounts/list", "accounts.list", "{}");
    ASSERT_EQ(listed.status, 200) << listed.body << agent.logs();
    const auto listing = payload_of(listed);
    EXPECT_TRUE(listing.at("truncated").as_bool());
    EXPECT_NE(user_in(listing, "host$"), nullptr) << listed.body;
    EXPECT_NE(group_in(listing, "host$"), nullptr) << listed.body;
    EXPECT_EQ(user_in(listing, "qvt_noshell"), nullptr);
    EXPECT_NE(user_in(listing, "root"), nullptr);
    EXPECT_NE(user_in(listing, "quorvane-agent"), nullptr);

    // A change still answers with its listing; the names requests carry keep the strict rule.
    const auto crew = agent.post(kControl, "accounts.control",
                                 control("group_create", R"("group_name":"qvt_crew")"));
    ASSERT_EQ(crew.status, 200) << crew.body << agent.logs();
    EXPECT_NE(group_in(payload_of(crew).at("listing"), "qvt_crew"), nullptr);
    EXPECT_TRUE(payload_of(crew).at("listing").at("truncated").as_bool());
    const auto machine =
        agent.post(kControl, "accounts.control", control("user_lock", R"("username":"host$")"));
    EXPECT_EQ(machine.status, 400) << machine.body;
}

}  // namespace
}  // namespace quorvane::daemon_test
