// Desktop status from the container's real logind: a user without a session, and a user with a
// real PAM session of type x11 (pam_systemd registers it) beside an X11 socket directory.

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "booted_system.hpp"

namespace quorvane::booted_test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

Answer status_of(const std::string& user) {
    return BootedSystem::post("/v1/desktop/status", "desktop.status.query",
                              R"({"execution_user":")" + user + "\"}");
}

// A login user of the case's own; false when useradd failed.
bool make_user(const std::string& name) {
    return BootedSystem::shell("id -u " + name + " >/dev/null 2>&1 || useradd --create-home " +
                               "--shell /bin/bash " + name)
               .status == 0;
}

TEST(BootedDesktop, AUserWithoutASessionHasNoGraphicalSession) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    ASSERT_TRUE(make_user("qla-nodesk"));
    const auto answer = status_of("qla-nodesk");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.payload.at("backend"), "unavailable");
    EXPECT_EQ(answer.payload.at("permission"), "unavailable");
    EXPECT_EQ(answer.payload.at("detail"), "no_graphical_session");
    EXPECT_FALSE(answer.payload.at("session_active").as_bool());
    EXPECT_FALSE(answer.payload.at("view_available").as_bool());
    EXPECT_FALSE(answer.payload.as_object().contains("session_id") &&
                 !answer.payload.at("session_id").is_null())
        << answer.body;
}

TEST(BootedDesktop, AnX11LoginSessionIsReadyWithLogindsSessionId) {
    if (auto why = BootedSystem::unavailable()) GTEST_SKIP() << *why;
    const std::string user = "qla-x11";
    ASSERT_TRUE(make_user(user));
    ASSERT_EQ(BootedSystem::shell("mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix").status,
              0);
    // runuser -l opens a PAM session; pam_systemd takes its type from XDG_SESSION_TYPE.
    const std::string unit = "qla-booted-x11-session.service";
    ASSERT_EQ(BootedSystem::run({"systemd-run", "--quiet", "--collect", "--unit=" + unit,
                                 "--setenv=XDG_SESSION_TYPE=x11", "runuser", "-l", user, "-c",
                                 "sleep 300"})
                  .status,
              0);
    // Logind lists the session before it has finished opening it.
    std::string session;
    EXPECT_TRUE(test_support::eventually(
        [&] {
            session = BootedSystem::line_of("loginctl list-sessions --no-legend | awk '$3 == \"" +
                                            user + "\" { print $1 }'");
            if (session.empty()) return false;
            const auto state =
                BootedSystem::line_of("loginctl show-session --value --property=State " + session);
            return state == "active" || state == "online";
        },
        10s));
    EXPECT_EQ(BootedSystem::line_of("loginctl show-session --value --property=Type " + session),
              "x11");

    const auto answer = status_of(user);
    BootedSystem::run({"systemctl", "stop", unit});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.payload.at("backend"), "x11");
    EXPECT_EQ(answer.payload.at("permission"), "ready");
    EXPECT_EQ(answer.payload.at("detail"), "x11_session_available");
    EXPECT_EQ(answer.payload.at("session_id"), json::string_view(session));
    EXPECT_TRUE(answer.payload.at("session_active").as_bool());
    EXPECT_TRUE(answer.payload.at("view_available").as_bool());
}

}  // namespace
}  // namespace quorvane::booted_test
