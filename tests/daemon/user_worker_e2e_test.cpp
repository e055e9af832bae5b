// Files as a login user end to end: the built agent as its own account sends each file request
// that names an execution user to the built root helper, which resolves the account and has a
// fresh per-user worker, the built `user-worker` under runuser, do the work with the user's
// rights.

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "area_agent.hpp"
#include "support/fat_image.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test_support::FatImage;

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

// A directory of another account (qvu_service), 0700, holding a directory and a file: nothing
// below it is the user's to see.
bool make_locked_directory(const fs::path& work) {
    const passwd* service = ::getpwnam("qvu_service");
    const fs::path locked = work / "locked";
    if (service == nullptr || !fs::create_directory(locked)) return false;
    fs::create_directory(locked / "present");
    test_support::write_file(locked / "file", "x");
    return ::chown(locked.c_str(), service->pw_uid, service->pw_gid) == 0 &&
           ::chmod(locked.c_str(), 0700) == 0;
}

// What a failure tells: its status and its error payload but the request's message id.
std::string refusal_of(const AreaAgent::Answer& answer) {
    auto payload = payload_of(answer);
    payload.erase("request_message_id");
    return fmt::format("{} {}", answer.status, json::serialize(payload));
}

AreaAgent::Answer start_upload(AreaAgent& agent, const fs::path& target) {
    return agent.post("/v1/files/write/start", "files.write.start",
                      with_user(fmt::format(R"("path":"{}","expected_size":1,"overwrite":false)",
                                            target.string())));
}

// The user's own look decides a start: below a directory the user cannot enter, a missing path
// and an existing one (a directory, a file) answer alike, where root's look would tell them
// apart. The limit of open uploads comes before any look.
TEST(UserWorkerEndToEnd, AStartAnswersWhatTheUserMaySeeAfterTheLimit) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {}, .extra_config = {}, .in_namespace = [](const fs::path& work) {
             return make_accounts(work) && make_locked_directory(work);
         }});
    ASSERT_TRUE(agent.started());
    const fs::path home = agent.work() / "homes" / kUser;
    const fs::path locked = agent.work() / "locked";

    const auto missing = start_upload(agent, locked / "missing/up");
    EXPECT_EQ(missing.status, 403) << missing.body << agent.logs();
    for (const auto& target : {locked / "present/up", locked / "file/up", locked / "up"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(refusal_of(start_upload(agent, target)), refusal_of(missing));
    }

    // Four open uploads fill the table; a fifth is refused for that, whatever its parent.
    for (int i = 0; i < 4; ++i) {
        const auto started = start_upload(agent, home / fmt::format("open{}", i));
        ASSERT_EQ(started.status, 200) << started.body;
    }
    for (const auto& target : {home / "missing/up", locked / "missing/up", home / "up"}) {
        SCOPED_TRACE(target);
        const auto fifth = start_upload(agent, target);
        EXPECT_EQ(fifth.status, 429) << fifth.body;
        EXPECT_NE(fifth.body.find("capacity_reached"), std::string::npos) << fifth.body;
    }
    EXPECT_FALSE(fs::exists(home / "missing"));
}

TEST(UserWorkerEndToEnd, AnUploadOntoVfatWithFixedOwnersAndModesCompletes) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (auto why = FatImage::unavailable()) GTEST_SKIP() << *why;
    test_support::TempDir images;
    const FatImage image(images / "fat.img");
    ASSERT_TRUE(image.make());
    {
        AreaAgent agent({.capabilities = {},
                         .extra_config = {},
                         .in_namespace = [&image](const fs::path& work) {
                             test_support::write_file(work / "namespace.pid",
                                                      std::to_string(::getpid()));
                             return make_accounts(work) && image.mount(work / "fat");
                         }});
        ASSERT_TRUE(agent.started());
        const fs::path fat = agent.work() / "fat";
        const fs::path seen = in_namespace_of(agent.work() / "namespace.pid", fat);
        const uid_t uid = user_uid(agent);

        // A new file, where nothing may be replaced, and then the same file replaced.
        auto answer = upload(agent, fat / "new", "bmV3", 3, false);
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        EXPECT_EQ(payload_of(answer).at("size"), 3);
        EXPECT_EQ(test_support::read_file(seen / "new"), "new");
        answer = upload(agent, fat / "new", "YWdhaW4=", 5, true);
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        EXPECT_EQ(test_support::read_file(seen / "new"), "again");
        // Not the user's file and not its mode: the mount's.
        EXPECT_NE(status_of(seen / "new").uid, uid);
        EXPECT_EQ(status_of(seen / "new").mode, 0777U);
        // Without overwrite the file stays; no temporary file is left.
        answer = upload(agent, fat / "new", "bmV3", 3, false);
        EXPECT_EQ(answer.status, 409) << answer.body;
        EXPECT_EQ(test_support::read_file(seen / "new"), "again");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(seen)) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"new"});
    }
    EXPECT_TRUE(image.unmounted());
}

// A stick the user mounted through fusermount, without allow_root: the user's worker may work
// there, root may not even look (as on a home on NFS with root_squash). Uploads there go on
// without root's hold of the directory: a new file where nothing may be replaced and then the
// same file replaced complete, one chunk each; a start refused for the file that is there now
// makes nothing; no temporary file is left, as the user's own listing shows.
TEST(UserWorkerEndToEnd, AnUploadIntoAMountRootMayNotEnterCompletes) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (auto why = FatImage::unavailable_to_users()) GTEST_SKIP() << *why;
    test_support::TempDir images;
    ASSERT_EQ(::chmod(images.path().c_str(), 0755), 0);  // the user's fusefat opens the image
    const FatImage image(images / "stick.img");
    ASSERT_TRUE(image.make());
    {
        AreaAgent agent({.capabilities = {},
                         .extra_config = {},
                         .in_namespace = [&image](const fs::path& work) {
                             if (!make_accounts(work)) return false;
                             const passwd* user = ::getpwnam(kUser);
                             return user != nullptr &&
                                    image.mount_as(user->pw_uid, user->pw_gid,
                                                   work / "homes" / kUser / "stick");
                         }});
        ASSERT_TRUE(agent.started());
        const fs::path stick = agent.work() / "homes" / kUser / "stick";

        auto answer = upload(agent, stick / "new", "bmV3", 3, false);
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        answer = upload(agent, stick / "new", "YWdhaW4=", 5, true);
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        answer = upload(agent, stick / "new", "bmV3", 3, false);
        EXPECT_EQ(answer.status, 409) << answer.body;

        answer = agent.post(
            "/v1/files/read", "files.read",
            with_user(fmt::format(R"("path":"{}","offset":0)", (stick / "new").string())));
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(payload_of(answer).at("data"), "YWdhaW4=");
        answer = agent.post("/v1/files/list", "files.list",
                            with_user(fmt::format(R"("path":"{}")", stick.string())));
        ASSERT_EQ(answer.status, 200) << answer.body;
        std::vector<std::string> names;
        const auto listing = payload_of(answer);
        for (const auto& entry : listing.at("entries").as_array()) {
            names.emplace_back(entry.at("name").as_string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"new"});
    }
    EXPECT_TRUE(image.unmounted());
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
