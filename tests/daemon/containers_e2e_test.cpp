// Containers end to end: the built agent as its own account asks the built root helper, which
// runs the real podman as root on storage the test made (named by CONTAINERS_STORAGE_CONF, which
// the helper passes on to the engine as it got it).
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "area_agent.hpp"
#include "support/podman_storage.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRootListing = "/v1/root-containers/list";
constexpr const char* kUserListing = "/v1/containers/list";
constexpr const char* kKind = "containers.list";

// The four listings as podman prints them for root; kept in the work directory by the namespace
// that made the state.
const std::vector<std::pair<std::string, std::string>> kListings = {
    {"containers",
     R"(ps -a --format '{{.ID}}\t{{.Names}}\t{{.Image}}\t{{.State}}\t{{.Status}}\t{{.Ports}}')"},
    {"images", R"(images --format '{{.ID}}\t{{.Repository}}\t{{.Tag}}\t{{.Size}}')"},
    {"networks", R"(network ls --format '{{.ID}}\t{{.Name}}\t{{.Driver}}')"},
    {"volumes", R"(volume ls --format '{{.Name}}\t{{.Driver}}')"},
};

// Root's podman state in the work directory, its one image under a second name too (one line
// per name, the same id), podman's own listings beside it, and no docker.
bool podman_state(const fs::path& work) {
    fs::create_directory(work / "podman");
    test_support::use_podman_storage(work / "podman");
    if (!test_support::make_podman_state(1, 1) || !test_support::hide_docker()) return false;
    if (!test_support::shell("/usr/bin/podman tag localhost/qla-empty-0 localhost/qla-other:2")) {
        return false;
    }
    for (const auto& [name, args] : kListings) {
        auto out = test_support::podman_output(args);
        if (!out) return false;
        test_support::write_file(work / ("podman-" + name + ".txt"), *out);
    }
    return true;
}

// The records of one list, each as its fields joined by tabs on a line of its own.
std::string lines_of(const boost::json::array& records) {
    std::string out;
    for (const auto& record : records) {
        std::string line;
        bool first = true;
        for (const auto& field : record.as_object()) {
            if (!first) line += '\t';
            first = false;
            line += std::string_view(field.value().as_string());
        }
        out += line + "\n";
    }
    return out;
}

std::string user(const std::string& name) {
    return R"({"execution_user":")" + name + R"("})";
}

boost::json::object failure_of(const AreaAgent::Answer& answer) {
    return boost::json::parse(answer.body).at("payload").as_object();
}

TEST(ContainersEndToEnd, TheRootRouteListsRootsPodman) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (!fs::exists("/usr/bin/podman")) GTEST_SKIP() << "podman is not installed";
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = podman_state});
    ASSERT_TRUE(agent.started()) << agent.logs();

    const auto listed = agent.post(kRootListing, kKind, user("root"));
    ASSERT_EQ(listed.status, 200) << listed.body << agent.logs();
    const auto envelope = boost::json::parse(listed.body).as_object();
    EXPECT_EQ(envelope.at("kind"), "containers.listing");
    const auto& listing = envelope.at("payload").as_object();
    EXPECT_EQ(listing.at("engine"), "podman");
    ASSERT_EQ(listing.at("containers").as_array().size(), 1U);
    EXPECT_EQ(listing.at("containers").as_array()[0].at("name"), "qla-box-0");
    EXPECT_EQ(listing.at("volumes").as_array()[0].at("name"), "qla-vol");
    // One image under two names: a record for each.
    const auto& images = listing.at("images").as_array();
    ASSERT_EQ(images.size(), 2U) << listed.body;
    EXPECT_EQ(images[0].at("id"), images[1].at("id"));
    EXPECT_NE(images[0].at("repository"), images[1].at("repository"));
    for (const auto& [name, args] : kListings) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lines_of(listing.at(name).as_array()),
                  test_support::read_file(agent.work() / ("podman-" + name + ".txt")));
    }
}

// A login user's own containers: the engine's programs run in a worker started as the user. The
// engine is a script bound over podman that names the account it runs as in its one container.
constexpr const char* kLoginUser = "qvc_lea";

bool user_and_engine(const fs::path& work) {
    if (!test_support::hide_docker()) return false;
    const auto engine = work / "podman-as-user";
    test_support::write_file(engine,
                             "#!/bin/sh\n"
                             "[ \"$1\" = ps ] && printf 'c1\\t%s\\timg\\trunning\\tUp\\t\\n' "
                             "\"$(id -un)\"\n"
                             "exit 0\n");
    ::chmod(engine.c_str(), 0755);
    fs::create_directory(work / "homes");
    const auto add = "useradd --create-home --home-dir " + (work / "homes" / kLoginUser).string() +
                     " --shell /bin/bash " + kLoginUser + " >/dev/null 2>&1";
    return ::mount(engine.c_str(), "/usr/bin/podman", nullptr, MS_BIND, nullptr) == 0 &&
           std::system(add.c_str()) == 0;
}

TEST(ContainersEndToEnd, TheUserRouteListsAsTheUser) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (!fs::exists("/usr/bin/podman")) GTEST_SKIP() << "podman is not installed";
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = user_and_engine});
    ASSERT_TRUE(agent.started()) << agent.logs();

    const auto listed = agent.post(kUserListing, kKind, user(kLoginUser));
    ASSERT_EQ(listed.status, 200) << listed.body << agent.logs();
    const auto envelope = boost::json::parse(listed.body);
    const auto& listing = envelope.at("payload").as_object();
    EXPECT_EQ(listing.at("engine"), "podman");
    ASSERT_EQ(listing.at("containers").as_array().size(), 1U);
    EXPECT_EQ(listing.at("containers").as_array()[0].at("name"), kLoginUser);
    EXPECT_TRUE(listing.at("images").as_array().empty());

    // An account the system does not know is refused before any worker starts.
    const auto unknown = agent.post(kUserListing, kKind, user("qvc_nobody"));
    EXPECT_EQ(unknown.status, 404) << unknown.body;
}

// The real podman, rootless, as a login user with a runtime directory of its own (on a tmpfs
// over /run/user, in the namespace): the user has nothing, whatever root has.
constexpr const char* kRootlessUser = "qvc_ria";

bool rootless_user(const fs::path& work) {
    if (!test_support::hide_docker()) return false;
    fs::create_directory(work / "homes");
    const auto add = "useradd --create-home --home-dir " +
                     (work / "homes" / kRootlessUser).string() + " --shell /bin/bash " +
                     kRootlessUser + " >/dev/null 2>&1";
    if (std::system(add.c_str()) != 0) return false;
    struct stat home {};
    if (::stat((work / "homes" / kRootlessUser).c_str(), &home) != 0) return false;
    std::error_code ignored;
    fs::create_directories("/run/user", ignored);
    if (::mount("tmpfs", "/run/user", "tmpfs", 0, "mode=0755") != 0) return false;
    const auto runtime = "/run/user/" + std::to_string(home.st_uid);
    test_support::write_file(work / "uid", std::to_string(home.st_uid));
    return ::mkdir(runtime.c_str(), 0700) == 0 &&
           ::chown(runtime.c_str(), home.st_uid, home.st_gid) == 0;
}

TEST(ContainersEndToEnd, TheUserRouteListsTheUsersRootlessPodman) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (!fs::exists("/usr/bin/podman")) GTEST_SKIP() << "podman is not installed";
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = rootless_user});
    ASSERT_TRUE(agent.started()) << agent.logs();

    const auto listed = agent.post(kUserListing, kKind, user(kRootlessUser));
    // Rootless podman leaves its pause process behind; the uid is this test's own.
    const auto uid = test_support::read_file(agent.work() / "uid");
    if (!uid.empty()) std::system(("pkill -KILL -U " + uid + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(listed.status, 200) << listed.body << agent.logs();
    const auto envelope = boost::json::parse(listed.body);
    const auto& listing = envelope.at("payload").as_object();
    EXPECT_EQ(listing.at("engine"), "podman");
    for (const char* list : {"containers", "images", "volumes"}) {
        EXPECT_TRUE(listing.at(list).as_array().empty()) << list << ": " << listed.body;
    }
}

TEST(ContainersEndToEnd, RequestsTheRoutesRefuse) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent;
    ASSERT_TRUE(agent.started()) << agent.logs();
    const struct {
        const char* name;
        const char* path;
        std::string body;
        std::string field;
    } cases[] = {
        {"another user on the root route", kRootListing, "alice", "containers.list.execution_user"},
        {"Root fails the user-name rule first", kRootListing, "Root", "user.username"},
        {"a bad user name on the user route", kUserListing, "-x", "user.username"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = agent.post(c.path, kKind, user(c.body));
        ASSERT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(failure_of(answer).at("message"),
                  boost::json::value("contract validation failed: invalid field " + c.field));
    }
    const struct {
        const char* name;
        std::string body;
    } bodies[] = {
        {"an empty object", "{}"},
        {"a null user",
         R"({"protocol_version":1,"message_id":"6f1c2b9e-3d4a-4c5b-8e7f-9a0b1c2d3e4f",)"
         R"("sent_at":"2026-01-01T00:00:00Z","kind":"containers.list",)"
         R"("payload":{"execution_user":null}})"},
        {"protocol version 2",
         R"({"protocol_version":2,"message_id":"6f1c2b9e-3d4a-4c5b-8e7f-9a0b1c2d3e4f",)"
         R"("sent_at":"2026-01-01T00:00:00Z","kind":"containers.list",)"
         R"("payload":{"execution_user":"root"}})"},
        {"the response kind",
         R"({"protocol_version":1,"message_id":"6f1c2b9e-3d4a-4c5b-8e7f-9a0b1c2d3e4f",)"
         R"("sent_at":"2026-01-01T00:00:00Z","kind":"containers.listing",)"
         R"("payload":{"execution_user":"root"}})"},
    };
    for (const auto& b : bodies) {
        SCOPED_TRACE(b.name);
        for (const char* path : {kRootListing, kUserListing}) {
            const auto answer = agent.post_body(path, b.body);
            EXPECT_EQ(answer.status, 400) << path << " " << answer.body;
        }
    }
}

TEST(ContainersEndToEnd, WithoutUserContextOrAnEngine) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    // Neither engine in root's directories.
    const auto no_engine = [](const fs::path&) {
        if (!test_support::hide_docker()) return false;
        std::error_code ignored;
        for (const char* path : {"/usr/bin/podman", "/usr/local/bin/podman", "/bin/podman"}) {
            if (fs::exists(path, ignored) &&
                ::mount("/dev/null", path, nullptr, MS_BIND, nullptr) != 0) {
                return false;
            }
        }
        return true;
    };
    AreaAgent agent({.capabilities = {"terminal.pty", "terminal.root"},
                     .extra_config = {},
                     .in_namespace = no_engine});
    ASSERT_TRUE(agent.started()) << agent.logs();

    // "user.context" is checked before the body is looked at.
    const auto refused = agent.post_body(kUserListing, "not json");
    EXPECT_EQ(refused.status, 403) << refused.body;

    const auto missing = agent.post(kRootListing, kKind, user("root"));
    EXPECT_EQ(missing.status, 404) << missing.body;
    EXPECT_EQ(failure_of(missing).at("code"), "root_terminal_not_found");
}

TEST(ContainersEndToEnd, BadEngineOutputIsTheClientsBadRequest) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    // Root's podman prints lines that hold no tabs.
    const auto bad_podman = [](const fs::path& work) {
        const auto script = work / "bad-podman";
        test_support::write_file(script, "#!/bin/sh\necho 'not a listing'\n");
        ::chmod(script.c_str(), 0755);
        return test_support::hide_docker() && fs::exists("/usr/bin/podman") &&
               ::mount(script.c_str(), "/usr/bin/podman", nullptr, MS_BIND, nullptr) == 0;
    };
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = bad_podman});
    ASSERT_TRUE(agent.started()) << agent.logs();
    const auto answer = agent.post(kRootListing, kKind, user("root"));
    EXPECT_EQ(answer.status, 400) << answer.body;
}

}  // namespace
}  // namespace quorvane::daemon_test
