// Which login session of a user the desktop uses, from loginctl's output as it prints it.

#include "core/desktop_session/login_sessions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "desktop_test_support.hpp"
#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::desktop_session {
namespace {

namespace cmd = quorvane::command;
using test::kListSessions;
using test::show_session;

// Both the uid and the name of a listing line have to agree with this user. A line with 1000 and
// alicia, or with 1001 and alice, must leave no session to ask about.
const payloads::UserResolvedPayload kAlice{.username = "alice",
                                           .uid = 1000,
                                           .gid = 1000,
                                           .home_directory = "/home/alice",
                                           .shell = "/bin/bash"};

std::string fixture(const char* name) {
    return test_support::read_fixture(std::string("desktop_session/") + name);
}

// Builds a show-session answer as Key=value lines, with User and Name fixed to match kAlice. An
// empty display drops the Display line altogether. The other form, a key present with nothing
// after the equals sign, is written out by hand in the row for session 15, and both must end as an
// absent display.
std::string show(const std::string& id, const std::string& type, const std::string& active,
                 const std::string& state, const std::string& display = "") {
    std::string out = "Id=" + id + "\nUser=1000\nName=alice\nType=" + type + "\nActive=" + active +
                      "\nState=" + state + "\n";
    if (!display.empty()) out += "Display=" + display + "\n";
    return out;
}

using Answer = std::variant<std::string, cmd::CommandError>;

// Each row scripts a fake loginctl with one listing and one answer per session id, then checks
// which session comes back and which ids were asked about. A failed listing still counts as
// success without a session, unlike the errors in the next test.
TEST(ListLoginSessions, ChoosesTheUsersGraphicalSessionAsTheCapturesSay) {
    // Activity outranks listing order, and order breaks ties. Session 4 is listed first but is
    // only online, so the active 5 wins. Sessions 6 and 7 are both active, so 6 wins by position
    // although it is x11 and 7 is wayland.
    const struct {
        const char* name;
        // Holds either the text loginctl prints or the error its run ends with.
        Answer listing;
        // The map is script and expectation in one: its size must equal the number of show-session
        // calls, so an entry that is never asked for fails the row. An empty map means the listing
        // alone must rule every line out, as for the id with a hyphen and the one of 129
        // characters.
        std::map<std::string, Answer> shown;  // every show-session the discovery may run
        // Empty means the call succeeds and finds no usable session; it does not stand for an
        // error.
        std::optional<std::string> want;      // the chosen id
        // Compared only when an id is wanted, so its value in the rows without a session has no
        // effect.
        std::optional<std::string> want_display;
    } cases[] = {
        {"captured workstation: the Wayland seat session wins over tty and x11",
         fixture("list-sessions.txt"),
         {{"2", fixture("show-session-wayland.txt")},
          {"c1", fixture("show-session-tty.txt")},
          {"c7", fixture("show-session-x11.txt")}},
         "2",
         "wayland-0"},
        {"list-sessions fails: no session", test::exited_unsuccessfully(), {}, std::nullopt, {}},
        {"only a text console",
         "     c1 1000 alice            \n",
         {{"c1", fixture("show-session-tty.txt")}},
         std::nullopt,
         {}},
        {"a graphical session that is closing",
         "      3 1000 alice seat0 tty2\n",
         {{"3", show("3", "wayland", "no", "closing")}},
         std::nullopt,
         {}},
        {"online but not active qualifies",
         "     c7 1000 alice       pts/1\n",
         {{"c7", fixture("show-session-x11.txt")}},
         "c7",
         ":1.0"},
        {"the active one is chosen over an earlier online one",
         "      4 1000 alice seat0 tty2\n      5 1000 alice seat1 tty3\n",
         {{"4", show("4", "x11", "no", "online", ":0")},
          {"5", show("5", "wayland", "yes", "active")}},
         "5",
         std::nullopt},
        {"between two active sessions the first listed wins",
         "      6 1000 alice seat0 tty2\n      7 1000 alice seat1 tty3\n",
         {{"6", show("6", "x11", "yes", "active", ":0")},
          {"7", show("7", "wayland", "yes", "active")}},
         "6",
         ":0"},
        {"uid matches but the name does not, and the reverse",
         "      8 1000 alicia seat0 tty2\n      9 1001 alice seat0 tty3\n",
         {},
         std::nullopt,
         {}},
        {"uid column with a leading plus",
         "     10 +1000 alice seat0 tty2\n",
         {{"10", show("10", "wayland", "yes", "active")}},
         "10",
         std::nullopt},
        {"ids with a hyphen, too long or empty are never shown",
         "   a-1 1000 alice\n " + std::string(129, 'x') + " 1000 alice\n",
         {},
         std::nullopt,
         {}},
        {"a failing show-session drops only that session",
         "     11 1000 alice seat0 tty2\n     12 1000 alice seat0 tty3\n",
         {{"11", test::exited_unsuccessfully()}, {"12", show("12", "wayland", "no", "online")}},
         "12",
         std::nullopt},
        {"a session without Type is skipped",
         "     13 1000 alice seat0 tty2\n",
         {{"13", std::string("Id=13\nUser=1000\nName=alice\nActive=yes\nState=active\n")}},
         std::nullopt,
         {}},
        {"a User that is no number is skipped",
         "     14 1000 alice seat0 tty2\n",
         {{"14", std::string("Id=14\nUser=alice\nName=alice\nType=x11\nState=active\n")}},
         std::nullopt,
         {}},
        {"an empty Display is absent, CRLF lines read",
         "     15 1000 alice seat0 tty2\r\n",
         {{"15", std::string("Id=15\r\nUser=1000\r\nName=alice\r\nType=wayland\r\nActive=yes\r\n"
                             "State=active\r\nDisplay=\r\n")}},
         "15",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeRunner runner;
        // The generic lambda passes on the alternative the variant holds, text or error, so the
        // runner is never handed the variant itself.
        std::visit([&](const auto& a) { runner.on(cmd::Tool::Loginctl, kListSessions, a); },
                   c.listing);
        for (const auto& [id, answer] : c.shown) {
            std::visit([&](const auto& a) { runner.on(cmd::Tool::Loginctl, show_session(id), a); },
                       answer);
        }
        // The result has two layers: the outer one tells whether loginctl could be run, the inner
        // optional whether a session was chosen. The outer one is asserted first because the later
        // lines dereference it.
        auto session = list_login_sessions(runner, kAlice);
        ASSERT_TRUE(session) << session.error().message();
        // An assertion rather than an expectation, since the inner optional is dereferenced below
        // whenever an id is wanted.
        ASSERT_EQ(session->has_value(), c.want.has_value());
        if (c.want) {
            EXPECT_EQ((*session)->id, *c.want);
            EXPECT_EQ((*session)->display, c.want_display);
        }
        // Only the ids of the user's valid lines were shown, in listing order.
        std::size_t shows = 0;
        for (const auto& call : runner.calls()) {
            EXPECT_EQ(call.tool, cmd::Tool::Loginctl);
            EXPECT_EQ(call.environment, cmd::Environment::Inherit);
            // The first argument is the subcommand and the second the session id. The
            // list-sessions call passes through this loop too, but only its tool and environment
            // are checked.
            if (call.args.front() == "show-session") {
                ++shows;
                EXPECT_TRUE(c.shown.contains(call.args[1])) << call.args[1];
            }
        }
        // Together with the membership check above, this pins a row with one entry to exactly one
        // query for that id.
        EXPECT_EQ(shows, c.shown.size());
    }
}

// A loginctl that runs and exits unsuccessfully only means no session, or one session fewer. One
// that is not found, times out or cannot be spawned must surface as an Io error instead.
TEST(ListLoginSessions, LoginctlThatCannotRunIsAnIoError) {
    for (const auto& error :
         {cmd::CommandError{cmd::CommandErrorKind::NotFound, Cause::text("loginctl")},
          cmd::CommandError{cmd::CommandErrorKind::TimedOut}}) {
        test_support::FakeRunner runner;
        runner.on(cmd::Tool::Loginctl, kListSessions, error);
        auto session = list_login_sessions(runner, kAlice);
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind(), DesktopErrorKind::Io);
    }
    test_support::FakeRunner runner;
    // The listing succeeds here so that the failure falls on the second command. A Spawn error
    // from show-session must end the whole call, while the unsuccessful exit for session 11 in the
    // table above drops just that session.
    runner.on(cmd::Tool::Loginctl, kListSessions, std::string("     16 1000 alice seat0 tty2\n"));
    runner.on(cmd::Tool::Loginctl, show_session("16"),
              cmd::CommandError{cmd::CommandErrorKind::Spawn, Cause::text("loginctl")});
    auto session = list_login_sessions(runner, kAlice);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind(), DesktopErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::desktop_session
