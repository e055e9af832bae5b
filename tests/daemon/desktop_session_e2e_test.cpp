// Desktop sessions as installed: the built agent forwards to the built root helper, which asks
// the real loginctl (it cannot reach logind here and fails, so a user has no graphical session)
// or a stand-in loginctl that lists a Wayland session, and starts the built executable itself as
// the session host under runuser: it refuses, so the start answers 500 and leaves nothing of the
// user's running.

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "area_agent.hpp"
#include "support/eventually.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr char kSession[] = "0f0e0d0c-0b0a-4908-8706-050403020100";

json::object payload_of(const AreaAgent::Answer& answer) {
    return json::parse(answer.body).at("payload").as_object();
}

// The login user qvd_ana with a home under the work directory; its uid is noted in work/uid.
// No Xvfb: /dev/null covers the installed one, so a user without a session has no desktop.
bool make_user(const fs::path& work) {
    fs::create_directory(work / "homes");
    const auto command = fmt::format(
        "useradd --create-home --home-dir {}/qvd_ana --shell /bin/bash qvd_ana >/dev/null 2>&1",
        (work / "homes").string());
    if (std::system(command.c_str()) != 0) return false;
    if (std::system(("id -u qvd_ana > " + (work / "uid").string()).c_str()) != 0) return false;
    for (const char* xvfb : {"/usr/bin/Xvfb", "/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
        struct stat st {};
        if (::stat(xvfb, &st) == 0 && ::mount("/dev/null", xvfb, nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

std::string uid_of_user(const AreaAgent& agent) {
    std::ifstream in(agent.work() / "uid");
    std::string uid;
    in >> uid;
    return uid;
}

// A runuser bound over the real one that notes where its standard error leads (the host's, which
// it hands on) in work/host-stderr, then runs a copy of the real one.
bool note_the_hosts_standard_error(const fs::path& work) {
    const fs::path real =
        fs::exists("/usr/sbin/runuser") ? "/usr/sbin/runuser" : "/usr/bin/runuser";
    std::error_code ec;
    fs::copy_file(real, work / "runuser.real", ec);
    if (ec) return false;
    const auto stub = work / "runuser";
    test_support::write_file(stub, fmt::format("#!/bin/sh\n"
                                               "readlink /proc/$$/fd/2 > {0}/host-stderr\n"
                                               "exec {0}/runuser.real \"$@\"\n",
                                               work.string()));
    ::chmod(stub.c_str(), 0755);
    return ::mount(stub.c_str(), real.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// As make_user, and a loginctl bound over the real one that lists qvd_ana's Wayland session as
// loginctl prints it, with the session bus entry in the user's runtime directory.
bool make_wayland_session(const fs::path& work) {
    if (!make_user(work) || !note_the_hosts_standard_error(work)) return false;
    std::string uid;
    std::ifstream(work / "uid") >> uid;
    const auto stub = work / "loginctl";
    test_support::write_file(
        stub, fmt::format("#!/bin/sh\n"
                          "case \"$1\" in\n"
                          "list-sessions) printf '     c2 {0} qvd_ana seat0 tty2\\n' ;;\n"
                          "show-session) printf 'Id=c2\\nUser={0}\\nName=qvd_ana\\nType=wayland\\n"
                          "Active=yes\\nState=active\\n' ;;\n"
                          "*) exit 1 ;;\n"
                          "esac\n",
                          uid));
    ::chmod(stub.c_str(), 0755);
    for (const char* path : {"/usr/bin/loginctl", "/bin/loginctl"}) {
        struct stat st {};
        if (::stat(path, &st) == 0 && ::mount(stub.c_str(), path, nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
    }
    std::error_code ec;
    fs::create_directories("/run/user/" + uid, ec);
    test_support::write_file("/run/user/" + uid + "/bus", "");
    return !ec;
}

// Processes running as `uid`, after they had up to 5 s to go.
int processes_of(const std::string& uid) {
    int count = 0;
    (void)test_support::eventually(
        [&] {
            count = 0;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                std::ifstream status(entry.path() / "status");
                std::string zombie;
                bool mine = false;
                for (std::string line; std::getline(status, line);) {
                    if (line.starts_with("State:")) zombie = line;
                    if (line.starts_with("Uid:")) {
                        std::istringstream fields(line.substr(4));
                        std::string real;
                        fields >> real;
                        mine = real == uid;
                    }
                }
                if (mine && zombie.find('Z') == std::string::npos) ++count;
            }
            return count == 0;
        },
        5s);
    return count;
}

std::string start_payload(const std::string& user, const std::string& change = "") {
    return fmt::format(R"({{"session_id":"{}","execution_user":"{}","offer_sdp":"v=0\r\n",)"
                       R"("width":1280,"height":720,"frames_per_second":30,"bitrate":2000000{}}})",
                       kSession, user, change);
}

TEST(DesktopEndToEnd, WithoutAGraphicalSessionTheStatusSaysSoAndAStartIsRefused) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = make_user});
    ASSERT_TRUE(agent.started());

    const auto status =
        agent.post("/v1/desktop/status", "desktop.status.query", R"({"execution_user":"qvd_ana"})");
    ASSERT_EQ(status.status, 200) << status.body << agent.logs();
    const auto payload = payload_of(status);
    EXPECT_EQ(payload.at("execution_user"), "qvd_ana");
    EXPECT_TRUE(payload.at("session_id").is_null());
    EXPECT_EQ(payload.at("backend"), "unavailable");
    EXPECT_EQ(payload.at("permission"), "unavailable");
    EXPECT_EQ(payload.at("session_active"), false);
    EXPECT_EQ(payload.at("detail"), "no_graphical_session");
    EXPECT_EQ(payload.at("codec"), "h264");
    EXPECT_TRUE(payload.at("displays").as_array().empty());

    const auto start = agent.post("/v1/desktop/start", "desktop.start", start_payload("qvd_ana"));
    EXPECT_EQ(start.status, 400) << start.body;
    EXPECT_EQ(payload_of(start).at("code"), "invalid_file_operation");

    // Names the helper cannot resolve as a login user are 500 here.
    for (const char* user : {"root", "qvd_nobody"}) {
        SCOPED_TRACE(user);
        const auto answer = agent.post("/v1/desktop/status", "desktop.status.query",
                                       fmt::format(R"({{"execution_user":"{}"}})", user));
        EXPECT_EQ(answer.status, 500) << answer.body;
        EXPECT_EQ(payload_of(answer).at("code"), "internal_error");
    }

    // Bad input is refused by the daemon.
    const struct {
        const char* path;
        const char* kind;
        std::string payload;
        const char* field;
    } refused[] = {
        {"/v1/desktop/status", "desktop.status.query", R"({"execution_user":"Qvd"})",
         "user.username"},
        {"/v1/desktop/start", "desktop.start", start_payload("Qvd"), "user.username"},
        {"/v1/desktop/start", "desktop.start",
         start_payload("qvd_ana").replace(start_payload("qvd_ana").find("v=0"), 3, "x=0"),
         "desktop.start.offer_sdp"},
        {"/v1/desktop/start", "desktop.start",
         start_payload("qvd_ana").replace(start_payload("qvd_ana").find("720"), 3, "239"),
         "desktop.start.video"},
        {"/v1/desktop/start", "desktop.start",
         start_payload("qvd_ana").replace(start_payload("qvd_ana").find("1280"), 4, "1.5"),
         "request.body"},
        {"/v1/desktop/stop", "desktop.stop", "{}", "request.body"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.payload);
        const auto answer = agent.post(r.path, r.kind, r.payload);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(payload_of(answer).at("code"), "invalid_request");
        EXPECT_EQ(payload_of(answer).at("message").as_string(),
                  std::string("contract validation failed: invalid field ") + r.field);
    }
}

TEST(DesktopEndToEnd, AStartInAWaylandSessionRunsTheRefusingHostAndAnswers500) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    const bool had_desktop_state = fs::exists("/var/lib/quorvane-linux-agent/desktop");
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = make_wayland_session});
    ASSERT_TRUE(agent.started());
    const auto uid = uid_of_user(agent);
    ASSERT_FALSE(uid.empty());

    const auto status =
        agent.post("/v1/desktop/status", "desktop.status.query", R"({"execution_user":"qvd_ana"})");
    ASSERT_EQ(status.status, 200) << status.body << agent.logs();
    EXPECT_EQ(payload_of(status).at("session_id"), "c2");
    EXPECT_EQ(payload_of(status).at("backend"), "wayland_portal");
    EXPECT_EQ(payload_of(status).at("permission"), "user_approval_required");
    EXPECT_EQ(payload_of(status).at("detail"), "initial_portal_approval_required");

    const auto start = agent.post("/v1/desktop/start", "desktop.start", start_payload("qvd_ana"));
    EXPECT_EQ(start.status, 500) << start.body;
    EXPECT_EQ(payload_of(start).at("code"), "internal_error");
    // The host ran under runuser with the null device as its standard error: its refusal is not
    // on the helper's, which is the root unit's journal stream.
    std::string host_stderr;
    std::ifstream(agent.work() / "host-stderr") >> host_stderr;
    EXPECT_EQ(host_stderr, "/dev/null");
    EXPECT_EQ(agent.logs().find("desktop sessions are disabled in this build"), std::string::npos)
        << agent.logs();
    EXPECT_EQ(processes_of(uid), 0);
    EXPECT_EQ(fs::exists("/var/lib/quorvane-linux-agent/desktop"), had_desktop_state);

    // Nothing was registered.
    const auto stop = agent.post("/v1/desktop/stop", "desktop.stop",
                                 fmt::format(R"({{"session_id":"{}"}})", kSession));
    EXPECT_EQ(stop.status, 404) << stop.body;
    EXPECT_EQ(payload_of(stop).at("code"), "root_terminal_not_found");
}

}  // namespace
}  // namespace quorvane::daemon_test
