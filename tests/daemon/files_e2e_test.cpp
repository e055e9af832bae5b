// The file routes end to end: the built agent as its own account works on files as that account
// and never inside its state directory; the built helper works as root on the root routes; a
// request that names root as its execution user is refused.
#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "area_agent.hpp"
#include "support/fat_image.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;

struct Status {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
};
Status status_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// One upload of a few bytes ("bmV3" is "new") on one route family; the finish's answer.
AreaAgent::Answer upload(AreaAgent& agent, const std::string& family, const fs::path& target) {
    auto answer = agent.upload(family, target, "bmV3", 3);
    if (!answer) ADD_FAILURE() << "the upload got no answer\n" << agent.logs();
    return answer.value_or(AreaAgent::Answer{});
}

TEST(FilesEndToEnd, AgentAccountRootHelperAndTheStateDirectory) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent;
    ASSERT_TRUE(agent.started());
    const fs::path mine = agent.work() / "agent-files";
    const fs::path roots = agent.work() / "root-files";
    fs::create_directories(mine);
    fs::create_directories(roots);
    ASSERT_EQ(::chown(mine.c_str(), agent.agent_uid(), agent.agent_gid()), 0);
    test_support::write_file(mine / "private", "old");
    ASSERT_EQ(::chown((mine / "private").c_str(), agent.agent_uid(), agent.agent_gid()), 0);
    ASSERT_EQ(::chmod((mine / "private").c_str(), 0600), 0);
    test_support::write_file(roots / "shadow", "old");
    ASSERT_EQ(::chown((roots / "shadow").c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod((roots / "shadow").c_str(), 0600), 0);

    // The agent's account replaces its own 0600 file; it stays 0600.
    auto answer = upload(agent, "/v1/files", mine / "private");
    ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
    EXPECT_EQ(test_support::read_file(mine / "private"), "new");
    EXPECT_EQ(status_of(mine / "private").mode, 0600u);
    EXPECT_EQ(status_of(mine / "private").uid, agent.agent_uid());

    // A file of root's the account may not read.
    answer = agent.post("/v1/files/read", "files.read",
                        fmt::format(R"({{"path":"{}","offset":0}})", (roots / "shadow").string()));
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_NE(answer.body.find("file_permission_denied"), std::string::npos);

    // As root the helper replaces it, keeping mode, owner and group.
    answer = upload(agent, "/v1/root-files", roots / "shadow");
    ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
    EXPECT_EQ(test_support::read_file(roots / "shadow"), "new");
    const auto replaced = status_of(roots / "shadow");
    EXPECT_EQ(replaced.mode, 0600u);
    EXPECT_EQ(replaced.uid, 4321u);
    EXPECT_EQ(replaced.gid, 4322u);
    answer = agent.post("/v1/root-files/list", "files.list",
                        fmt::format(R"({{"path":"{}"}})", roots.string()));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find(R"("name":"shadow")"), std::string::npos);

    // Everything aimed into the state directory is refused, and nothing there changes.
    const auto before = test_support::read_file(agent.state_dir() / "credentials.json");
    const std::string credentials = (agent.state_dir() / "credentials.json").string();
    const struct {
        std::string route;
        std::string kind;
        std::string payload;
    } aimed[] = {
        {"list", "files.list", fmt::format(R"({{"path":"{}"}})", agent.state_dir().string())},
        {"read", "files.read", fmt::format(R"({{"path":"{}","offset":0}})", credentials)},
        {"write/start", "files.write.start",
         fmt::format(R"({{"path":"{}","expected_size":1,"overwrite":true}})", credentials)},
        {"move", "files.move",
         fmt::format(R"({{"source_path":"{}","destination_path":"{}"}})", credentials,
                     (mine / "stolen").string())},
        {"delete", "files.delete",
         fmt::format(R"({{"path":"{}","recursive":true}})", agent.state_dir().string())},
    };
    for (const auto& c : aimed) {
        SCOPED_TRACE(c.route);
        answer = agent.post("/v1/files/" + c.route, c.kind, c.payload);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_NE(answer.body.find("path is protected"), std::string::npos) << answer.body;
    }
    EXPECT_EQ(test_support::read_file(agent.state_dir() / "credentials.json"), before);
    EXPECT_FALSE(fs::exists(mine / "stolen"));

    // Root is no execution user: the helper refuses it, and nothing runs as root meanwhile.
    answer = agent.post("/v1/files/delete", "files.delete",
                        fmt::format(R"({{"path":"{}","recursive":false,"execution_user":"root"}})",
                                    (roots / "shadow").string()));
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_NE(answer.body.find("invalid_file_operation"), std::string::npos);
    EXPECT_TRUE(fs::exists(roots / "shadow"));
}

// A tmpfs (which keeps 64-bit times) with one file dated 10000-01-01T00:00:00Z and one of today,
// and a login user to list it as.
bool dated_files(const fs::path& work) {
    const fs::path dated = work / "dated";
    fs::create_directory(dated);
    if (::mount("tmpfs", dated.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
    test_support::write_file(dated / "future", "x");
    test_support::write_file(dated / "today", "x");
    const timespec times[2] = {{253'402'300'800, 0}, {253'402'300'800, 0}};
    if (::utimensat(AT_FDCWD, (dated / "future").c_str(), times, 0) != 0) return false;
    return std::system("useradd --no-create-home --shell /bin/bash qvf_lee >/dev/null 2>&1") == 0;
}

// A modification time past year 9999 has no written form: it is null in every process's
// answer, and the rest of the listing stands.
// A stick mounted for every account with umask=000 (vfat; through fusefat where the kernel has
// none): every file there is root's and 0777, and neither an owner nor bits can change. Root's
// and the agent's own uploads complete there: a new file where nothing may be replaced, then the
// same file replaced; a third without overwrite is refused, and no temporary file is left.
TEST(FilesEndToEnd, RootAndAgentUploadsOntoVfatWithFixedOwnersAndModesComplete) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (auto why = test_support::FatImage::unavailable()) GTEST_SKIP() << *why;
    test_support::TempDir images;
    const test_support::FatImage image(images / "fat.img");
    ASSERT_TRUE(image.make());
    {
        AreaAgent agent({.capabilities = {},
                         .extra_config = {},
                         .in_namespace = [&image](const fs::path& work) {
                             test_support::write_file(work / "namespace.pid",
                                                      std::to_string(::getpid()));
                             return image.mount(work / "fat");
                         }});
        ASSERT_TRUE(agent.started());
        const fs::path fat = agent.work() / "fat";
        const fs::path seen = in_namespace_of(agent.work() / "namespace.pid", fat);
        for (const char* family : {"/v1/root-files", "/v1/files"}) {
            SCOPED_TRACE(family);
            const fs::path target = fat / (std::string(family) == "/v1/files" ? "agent" : "root");
            const fs::path file = seen / target.filename();
            auto answer = agent.upload(family, target, "bmV3", 3, false);
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->status, 200) << answer->body << agent.logs();
            EXPECT_EQ(test_support::read_file(file), "new");
            answer = agent.upload(family, target, "YWdhaW4=", 5, true);
            ASSERT_TRUE(answer);
            ASSERT_EQ(answer->status, 200) << answer->body << agent.logs();
            EXPECT_EQ(test_support::read_file(file), "again");
            EXPECT_EQ(status_of(file).mode, 0777U);
            answer = agent.upload(family, target, "bmV3", 3, false);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 409) << answer->body;
            EXPECT_EQ(test_support::read_file(file), "again");
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(seen)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"agent", "root"}));
    }
    EXPECT_TRUE(image.unmounted());
}

TEST(FilesEndToEnd, ATimePastYear9999IsNullForTheAgentTheHelperAndTheWorker) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = dated_files});
    ASSERT_TRUE(agent.started());
    const std::string dated = (agent.work() / "dated").string();
    const struct {
        const char* name;
        std::string family;
        std::string user;
    } sides[] = {
        {"the agent's account", "/v1/files", ""},
        {"root through the helper", "/v1/root-files", ""},
        {"a login user through the worker", "/v1/files", R"(,"execution_user":"qvf_lee")"},
    };
    for (const auto& side : sides) {
        SCOPED_TRACE(side.name);
        auto answer = agent.post(side.family + "/list", "files.list",
                                 fmt::format(R"({{"path":"{}"{}}})", dated, side.user));
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        const auto entries = boost::json::parse(answer.body).at("payload").at("entries");
        ASSERT_EQ(entries.as_array().size(), 2U) << answer.body;
        EXPECT_EQ(entries.at(0).at("name"), "future");
        EXPECT_TRUE(entries.at(0).at("modified_at").is_null()) << answer.body;
        EXPECT_TRUE(entries.at(1).at("modified_at").is_string()) << answer.body;

        answer =
            agent.post(side.family + "/read", "files.read",
                       fmt::format(R"({{"path":"{}/future","offset":0{}}})", dated, side.user));
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_TRUE(boost::json::parse(answer.body).at("payload").at("modified_at").is_null())
            << answer.body;
    }
}

}  // namespace
}  // namespace quorvane::daemon_test
