// Files as a login user end to end: the built agent as its own account sends each file request
// that names an execution user to the built root helper, which resolves the account and has a
// fresh per-user worker, the built `user-worker` under runuser, do the work with the user's
// rights.

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "area_agent.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr const char* kUser = "qvu_mia";

bool add_user(const std::string& arguments) {
    return std::system(("useradd " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// A login user with a home under the work directory, one whose shell refuses logins and a
// system account with a real shell, all in the namespace's private /etc.
bool make_accounts(const fs::path& work) {
    fs::create_directory(work / "homes");
    return add_user(fmt::format("--create-home --home-dir {}/{} --shell /bin/bash {}",
                                (work / "homes").string(), kUser, kUser)) &&
           add_user("--no-create-home --shell /usr/sbin/nologin qvu_nologin") &&
           add_user("--system --no-create-home --shell /bin/bash qvu_service");
}

AreaAgentOptions with_accounts() {
    return {.capabilities = {}, .extra_config = {}, .in_namespace = make_accounts};
}

struct Status {
    uid_t uid = 0;
    mode_t mode = 0;
};
Status status_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), 0};
    return {st.st_uid, st.st_mode & 07777};
}

// The uid the private /etc gave the user: the owner of its home.
uid_t user_uid(AreaAgent& agent) {
    return status_of(agent.work() / "homes" / kUser).uid;
}

std::string with_user(std::string members, const std::string& user = kUser) {
    return "{" + members + fmt::format(R"(,"execution_user":"{}"}})", user);
}

json::object payload_of(const AreaAgent::Answer& answer) {
    return json::parse(answer.body).at("payload").as_object();
}

// One upload as the user on /v1/files; the finish's answer.
AreaAgent::Answer upload(AreaAgent& agent, const fs::path& target, const std::string& base64,
                         std::size_t size, bool overwrite) {
    const auto started =
        agent.post("/v1/files/write/start", "files.write.start",
                   with_user(fmt::format(R"("path":"{}","expected_size":{},"overwrite":{})",
                                         target.string(), size, overwrite)));
    if (started.status != 200) return started;
    const std::string id(payload_of(started).at("upload_id").as_string());
    const auto chunk = agent.post(
        "/v1/files/write/chunk", "files.write.chunk",
        with_user(fmt::format(R"("upload_id":"{}","offset":0,"data":"{}")", id, base64)));
    if (chunk.status != 200) return chunk;
    return agent.post("/v1/files/write/finish", "files.write.finish",
                      with_user(fmt::format(R"("upload_id":"{}")", id)));
}

TEST(UserWorkerEndToEnd, CreateListAndReadAsTheUser) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(with_accounts());
    ASSERT_TRUE(agent.started());
    const fs::path home = agent.work() / "homes" / kUser;
    const uid_t uid = user_uid(agent);
    ASSERT_NE(uid, 0U);

    auto answer = agent.post(
        "/v1/files/directory", "files.directory.create",
        with_user(fmt::format(R"("path":"{}/made","create_parents":false)", home.string())));
    ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
    EXPECT_EQ(payload_of(answer).at("path"), json::value((home / "made").string()));
    EXPECT_EQ(status_of(home / "made").uid, uid);

    test_support::write_file(home / "made/note", "hello");
    answer = agent.post("/v1/files/list", "files.list",
                        with_user(fmt::format(R"("path":"{}/made")", home.string())));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto entries = payload_of(answer).at("entries").as_array();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].at("name"), "note");

    answer =
        agent.post("/v1/files/read", "files.read",
                   with_user(fmt::format(R"("path":"{}/made/note","offset":0)", home.string())));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(payload_of(answer).at("data"), "aGVsbG8=");
}

TEST(UserWorkerEndToEnd, MoveAndDeleteAsTheUser) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(with_accounts());
    ASSERT_TRUE(agent.started());
    const fs::path home = agent.work() / "homes" / kUser;
    const uid_t uid = user_uid(agent);
    fs::create_directory(home / "made");
    test_support::write_file(home / "made/note", "hello");
    ASSERT_EQ(::chown((home / "made").c_str(), uid, static_cast<gid_t>(-1)), 0);

    auto answer =
        agent.post("/v1/files/move", "files.move",
                   with_user(fmt::format(
                       R"("source_path":"{0}/made/note","destination_path":"{0}/made/moved")",
                       home.string())));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(fs::exists(home / "made/moved"));

    answer =
        agent.post("/v1/files/delete", "files.delete",
                   with_user(fmt::format(R"("path":"{}/made","recursive":true)", home.string())));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_FALSE(fs::exists(home / "made"));
}

TEST(UserWorkerEndToEnd, AnUploadIsTheUsersFile) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(with_accounts());
    ASSERT_TRUE(agent.started());
    const fs::path home = agent.work() / "homes" / kUser;
    const uid_t uid = user_uid(agent);

    auto answer = upload(agent, home / "new", "bmV3", 3, false);
    ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
    EXPECT_EQ(payload_of(answer).at("path"), json::value((home / "new").string()));
    EXPECT_EQ(payload_of(answer).at("size"), 3);
    EXPECT_EQ(test_support::read_file(home / "new"), "new");
    EXPECT_EQ(status_of(home / "new").uid, uid);
}

TEST(UserWorkerEndToEnd, AReplacedPrivateFileStaysPrivate) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(with_accounts());
    ASSERT_TRUE(agent.started());
    const fs::path home = agent.work() / "homes" / kUser;
    const uid_t uid = user_uid(agent);
    test_support::write_file(home / "new", "old");
    ASSERT_EQ(::chown((home / "new").c_str(), uid, static_cast<gid_t>(-1)), 0);
    ::chmod((home / "new").c_str(), 0600);

    const auto answer = upload(agent, home / "new", "YWdhaW4=", 5, true);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(test_support::read_file(home / "new"), "again");
    EXPECT_EQ(status_of(home / "new").mode, 0600U);
    EXPECT_EQ(status_of(home / "new").uid, uid);
    for (const auto& entry : fs::directory_iterator(home)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".quorvane-upload-"))
            << entry.path();
    }
}

TEST(UserWorkerEndToEnd, ReadsTheUserMayNotMakeAreRefused) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(with_accounts());
    ASSERT_TRUE(agent.started());
    const fs::path home = agent.work() / "homes" / kUser;
    AreaAgent::Answer answer;

    // A file only root may read is refused with the user's rights, and a missing one is the
    // helper's not-found.
    test_support::write_file(agent.work() / "root-only", "secret");
    ::chmod((agent.work() / "root-only").c_str(), 0600);
    answer = agent.post(
        "/v1/files/read", "files.read",
        with_user(fmt::format(R"("path":"{}","offset":0)", (agent.work() / "root-only").string())));
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_NE(answer.body.find("root_terminal_forbidden"), std::string::npos) << answer.body;
    answer = agent.post("/v1/files/read", "files.read",
                        with_user(fmt::format(R"("path":"{}/none","offset":0)", home.string())));
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_NE(answer.body.find("root_terminal_not_found"), std::string::npos) << answer.body;
}

TEST(UserWorkerEndToEnd, UploadsWhereTheUserMayNotWriteAreRefused) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(with_accounts());
    ASSERT_TRUE(agent.started());
    const fs::path home = agent.work() / "homes" / kUser;
    test_support::write_file(home / "new", "again");
    AreaAgent::Answer answer;

    // Without overwrite an existing file stays; in a directory of root's the user may not write.
    answer = upload(agent, home / "new", "bmV3", 3, false);
    EXPECT_EQ(answer.status, 409) << answer.body;
    EXPECT_EQ(test_support::read_file(home / "new"), "again");
    answer = upload(agent, agent.work() / "placed", "bmV3", 3, true);
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_FALSE(fs::exists(agent.work() / "placed"));

    // A chunk for the user's upload that names no execution user goes to the daemon's own
    // table, which does not know it.
    const auto started =
        agent.post("/v1/files/write/start", "files.write.start",
                   with_user(fmt::format(R"("path":"{}/later","expected_size":3,"overwrite":false)",
                                         home.string())));
    ASSERT_EQ(started.status, 200) << started.body;
    const std::string id(payload_of(started).at("upload_id").as_string());
    answer = agent.post("/v1/files/write/chunk", "files.write.chunk",
                        fmt::format(R"({{"upload_id":"{}","offset":0,"data":"bmV3"}})", id));
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_NE(answer.body.find("file_not_found"), std::string::npos) << answer.body;
}

TEST(UserWorkerEndToEnd, AccountsThatAreNotLoginUsersAreRefusedAndNothingRuns) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(with_accounts());
    ASSERT_TRUE(agent.started());
    const fs::path victim = agent.work() / "victim";
    test_support::write_file(victim, "x");

    const struct {
        const char* user;
        int list_status;
        const char* list_code;
    } cases[] = {
        {"root", 400, "invalid_file_operation"},
        {"qvu_service", 400, "invalid_file_operation"},
        {"qvu_nologin", 400, "invalid_file_operation"},
        {"qvu_nobody_here", 404, "root_terminal_not_found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        auto answer =
            agent.post("/v1/files/list", "files.list",
                       with_user(fmt::format(R"("path":"{}")", agent.work().string()), c.user));
        EXPECT_EQ(answer.status, c.list_status) << answer.body;
        EXPECT_NE(answer.body.find(c.list_code), std::string::npos) << answer.body;
        answer = agent.post(
            "/v1/files/delete", "files.delete",
            with_user(fmt::format(R"("path":"{}","recursive":false)", victim.string()), c.user));
        EXPECT_EQ(answer.status, c.list_status) << answer.body;
        // An upload fails whatever the reason.
        answer =
            agent.post("/v1/files/write/start", "files.write.start",
                       with_user(fmt::format(R"("path":"{}/up","expected_size":1,"overwrite":true)",
                                             agent.work().string()),
                                 c.user));
        EXPECT_EQ(answer.status, 500) << answer.body;
        EXPECT_NE(answer.body.find("root helper operation failed"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_FALSE(fs::exists(agent.work() / "up"));

    // A name the user-name rule refuses never reaches the helper.
    const auto bad =
        agent.post("/v1/files/list", "files.list", R"({"path":"/","execution_user":"Mia"})");
    EXPECT_EQ(bad.status, 400) << bad.body;
    EXPECT_NE(bad.body.find("user.username"), std::string::npos) << bad.body;
}

TEST(UserWorkerEndToEnd, AConfigurationTheUserCannotReadFailsTheRequest) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(with_accounts());
    ASSERT_TRUE(agent.started());
    const fs::path home = agent.work() / "homes" / kUser;
    const fs::path config = agent.work() / "etc/quorvane-linux-agent/agent.toml";
    fs::create_directories(config.parent_path());
    test_support::write_file(config, "state_directory = \"/var/lib/quorvane-linux-agent\"\n");
    ::chmod(config.c_str(), 0600);

    const auto list = with_user(fmt::format(R"("path":"{}")", home.string()));
    auto answer = agent.post("/v1/files/list", "files.list", list);
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_NE(answer.body.find("root helper operation failed"), std::string::npos);

    ::chmod(config.c_str(), 0644);
    answer = agent.post("/v1/files/list", "files.list", list);
    EXPECT_EQ(answer.status, 200) << answer.body;
}

TEST(UserWorkerEndToEnd, TheUserContextCapabilityIsNeeded) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {"files.read", "files.write"},
                     .extra_config = {},
                     .in_namespace = make_accounts});
    ASSERT_TRUE(agent.started());
    const auto answer = agent.post("/v1/files/list", "files.list",
                                   with_user(fmt::format(R"("path":"{}")", agent.work().string())));
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_NE(answer.body.find("capability_not_granted"), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace quorvane::daemon_test
