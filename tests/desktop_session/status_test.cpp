// The status decision, row by row, over a temporary root: runtime directories, bus entries and
// X11 sockets as files the test makes, Xvfb a file on a search path of the test's.

#include "core/base/json/codec.hpp"
#include "core/desktop_session/desktop_session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop_test_support.hpp"
#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::desktop_session {
namespace {

namespace cmd = quorvane::command;
namespace fs = std::filesystem;
using payloads::DesktopBackend;
using payloads::DesktopPermission;

// Parsed and dereferenced during static initialisation, so the literal has to stay a valid UUID.
// The status must hand the same value back as its device id.
const base::Uuid kDevice = *base::Uuid::parse("6f1c2a4e-1d2b-4c3d-8e9f-0a1b2c3d4e5f");

// A machine of the test's: the root below which /run/user and /tmp/.X11-unix lie, a state
// directory, a search path directory and alice as a resolvable login user.
struct Machine {
    // Has to stay the first member: members are initialised in declaration order, and the paths
    // below are built from it. It is also destroyed last.
    test_support::TempDir dir;
    fs::path root = dir / "root";
    fs::path state = dir / "state";
    fs::path bin = dir / "bin";
    // Points the user lookup at a login.defs inside the temporary directory, so the uid minimum
    // comes from the test and not from the host.
    accounts::ResolutionSetup resolution{.login_defs = dir / "login.defs"};
    // Answers both getent and loginctl. The constructor registers the getent answer; the loginctl
    // ones must be added before status() is called.
    test_support::FakeRunner runner;

    Machine() {
        fs::create_directories(root / "run/user/1000");
        fs::create_directories(state);
        fs::create_directories(bin);
        // Puts the minimum at exactly alice's uid, so 1000 still has to count as a login user.
        test_support::write_file(resolution.login_defs, "UID_MIN 1000\n");
        // The uid in this passwd line is what ties alice to run/user/1000 and to
        // desktop/1000.restore in the rows below.
        runner.on(cmd::Tool::Getent, {"passwd", "alice"},
                  std::string("alice:x:1000:1000::/home/alice:/bin/bash\n"));
    }
    // loginctl shows one session of alice, or fails its listing when `show` is empty.
    void session(const std::string& show) {
        // No show-session answer is registered on this path, because a failed listing leaves no id
        // to ask about.
        if (show.empty()) {
            runner.on(cmd::Tool::Loginctl, test::kListSessions, test::exited_unsuccessfully());
            return;
        }
        // The id c4 must match the Id line in x11() and kWayland, and it is the session id the
        // status is expected to report.
        runner.on(cmd::Tool::Loginctl, test::kListSessions,
                  std::string("     c4 1000 alice seat0 tty2\n"));
        runner.on(cmd::Tool::Loginctl, test::show_session("c4"), show);
    }
    Result<payloads::DesktopStatusPayload> status() {
        // With root set, the runtime directory and X11 sockets are looked up below the temporary
        // directory, so a desktop running on the host cannot decide a row. The search path adds an
        // empty entry and a nonexistent directory after bin; when bin has no usable Xvfb, the
        // lookup has to get past both and still report nothing found.
        auto state_of = new_host_state(state, {.root = root,
                                               .search_path = bin.string() + "::/nonexistent",
                                               .host_executable = std::nullopt,
                                               .reply_deadline = std::chrono::milliseconds(100),
                                               .end = {}});
        return query_status(*state_of, {runner, resolution}, kDevice, "alice");
    }
};

// Without a Display line there is no display number to turn into a socket name. The decision then
// rests on whether the socket directory exists at all.
std::string x11(const std::string& display) {
    std::string out = "Id=c4\nUser=1000\nName=alice\nType=x11\nActive=yes\nState=active\n";
    if (!display.empty()) out += "Display=" + display + "\n";
    return out;
}
// The Display value alone does not make this session usable: the rows show that the bus entry in
// the runtime directory decides.
const std::string kWayland =
    "Id=c4\nUser=1000\nName=alice\nType=wayland\nActive=yes\nState=active\nDisplay=wayland-1\n";

// An empty file stands for Xvfb, for a bus entry and for an X11 socket alike. Parents are created
// as needed, since Machine does not make tmp/.X11-unix.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    test_support::write_file(path, "");
}

// Each row arranges a session and some files, then compares the whole status. A session, once
// found, rules out the headless fallback: Wayland without its bus stays unavailable even with Xvfb
// on the path.
TEST(DesktopStatus, DecidesByTheFirstMatchingRow) {
    // For x11 the display number names the socket: ":1.0" needs X1 and "::3" needs X3.
    // "localhost:10.0" is refused although X10 exists, since a host part means no local socket is
    // used. A lone ":" is refused although a file called X is there, so an empty number must not
    // pass as a name.
    const struct {
        const char* name;
        std::string show;  // empty: no session
        // Runs after Machine has created run/user/1000, so a row that adds nothing there lacks
        // just the bus entry and not the directory.
        std::function<void(Machine&)> make;
        DesktopBackend backend;
        DesktopPermission permission;
        // Also the expected value of control_available: in every row the two agree.
        bool view;
        // True just for the Wayland rows with a bus, where the portal can grant a permission that
        // outlasts the session.
        bool persistent;
        // Tells apart the two ways of being unavailable: no session at all, or a session that
        // cannot be reached.
        const char* detail;
    } cases[] = {
        {"no session, Xvfb on the path", "", [](Machine& m) { touch(m.bin / "Xvfb"); },
         DesktopBackend::Headless, DesktopPermission::Ready, true, false,
         "managed_headless_session_available"},
        {"no session, an Xvfb that is a directory", "",
         [](Machine& m) { fs::create_directory(m.bin / "Xvfb"); }, DesktopBackend::Unavailable,
         DesktopPermission::Unavailable, false, false, "no_graphical_session"},
        {"x11 :1.0 with socket X1", x11(":1.0"),
         [](Machine& m) { touch(m.root / "tmp/.X11-unix/X1"); }, DesktopBackend::X11,
         DesktopPermission::Ready, true, false, "x11_session_available"},
        {"x11 ::3 with socket X3", x11("::3"),
         [](Machine& m) { touch(m.root / "tmp/.X11-unix/X3"); }, DesktopBackend::X11,
         DesktopPermission::Ready, true, false, "x11_session_available"},
        {"x11 localhost:10.0", x11("localhost:10.0"),
         [](Machine& m) { touch(m.root / "tmp/.X11-unix/X10"); }, DesktopBackend::Unavailable,
         DesktopPermission::Unavailable, false, false, "graphical_session_transport_unavailable"},
        {"x11 lone colon", x11(":"), [](Machine& m) { touch(m.root / "tmp/.X11-unix/X"); },
         DesktopBackend::Unavailable, DesktopPermission::Unavailable, false, false,
         "graphical_session_transport_unavailable"},
        {"x11 :2 without its socket", x11(":2"),
         [](Machine& m) { touch(m.root / "tmp/.X11-unix/X1"); }, DesktopBackend::Unavailable,
         DesktopPermission::Unavailable, false, false, "graphical_session_transport_unavailable"},
        {"x11 without a display, the socket directory there", x11(""),
         [](Machine& m) { fs::create_directories(m.root / "tmp/.X11-unix"); }, DesktopBackend::X11,
         DesktopPermission::Ready, true, false, "x11_session_available"},
        {"x11 without a display or socket directory", x11(""), [](Machine&) {},
         DesktopBackend::Unavailable, DesktopPermission::Unavailable, false, false,
         "graphical_session_transport_unavailable"},
        {"wayland with its bus, no token", kWayland,
         [](Machine& m) { touch(m.root / "run/user/1000/bus"); }, DesktopBackend::WaylandPortal,
         DesktopPermission::UserApprovalRequired, true, true, "initial_portal_approval_required"},
        {"wayland with its bus, a directory at the token path", kWayland,
         [](Machine& m) {
             // The bus has to be present, or the row would end as unavailable before the token
             // path could matter.
             touch(m.root / "run/user/1000/bus");
             // A directory bearing the token's name must not count as a stored token, so approval
             // is still required.
             fs::create_directories(m.state / "desktop/1000.restore");
         },
         DesktopBackend::WaylandPortal, DesktopPermission::UserApprovalRequired, true, true,
         "initial_portal_approval_required"},
        {"wayland without its bus", kWayland, [](Machine& m) { touch(m.bin / "Xvfb"); },
         DesktopBackend::Unavailable, DesktopPermission::Unavailable, false, false,
         "graphical_session_transport_unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each row keeps files and scripted answers of one row from deciding the
        // next.
        Machine m;
        m.session(c.show);
        c.make(m);
        auto status = m.status();
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_EQ(status->device_id, kDevice);
        EXPECT_EQ(status->execution_user, "alice");
        EXPECT_EQ(status->backend, c.backend);
        EXPECT_EQ(status->permission, c.permission);
        EXPECT_EQ(status->view_available, c.view);
        EXPECT_EQ(status->control_available, c.view);
        EXPECT_EQ(status->persistent_permission_available, c.persistent);
        EXPECT_EQ(status->detail, std::optional<std::string>(c.detail));
        // Follows the session alone, not the back end: x11 ":2" without its socket is still
        // active, although its session id is left out.
        EXPECT_EQ(status->session_active, !c.show.empty());
        // A session is named only when its back end can serve it.
        const bool named = !c.show.empty() && c.backend != DesktopBackend::Unavailable;
        EXPECT_EQ(status->session_id, named ? std::optional<std::string>("c4") : std::nullopt);
        EXPECT_EQ(status->codec, "h264");
        EXPECT_EQ(status->transport, "webrtc");
        EXPECT_TRUE(status->displays.empty());
    }
}

// Absent values must be written as null and empty lists as [], not dropped from the object.
TEST(DesktopStatus, WithoutASessionEveryKeyIsWritten) {
    Machine m;
    m.session("");
    auto status = m.status();
    ASSERT_TRUE(status) << status.error().message();
    const auto text = json::write(*status);
    // The expected text is one unbroken run, so key order counts as well as values. It starts
    // after the device id and ends with the closing brace, which makes detail the last key.
    EXPECT_NE(text.find(R"("execution_user":"alice","session_id":null,"backend":"unavailable",)"
                        R"("permission":"unavailable","session_active":false,)"
                        R"("view_available":false,"control_available":false,)"
                        R"("persistent_permission_available":false,"codec":"h264",)"
                        R"("transport":"webrtc","displays":[],"detail":"no_graphical_session"})"),
              std::string::npos)
        << text;
}

TEST(DesktopStatus, AnUnresolvableUserOrAnUnrunnableLoginctlFails) {
    {
        Machine m;
        // A separate runner, because the machine's own already answers getent with a valid alice.
        // The machine lends only its state directory and login.defs here.
        test_support::FakeRunner runner;
        runner.on(cmd::Tool::Getent, {"passwd", "alice"}, test::exited_unsuccessfully());
        auto state = new_host_state(m.state);
        auto status = query_status(*state, {runner, m.resolution}, kDevice, "alice");
        ASSERT_FALSE(status);
        // The user lookup settles the outcome: the runner has no loginctl answer, and the error
        // must still be of kind User.
        EXPECT_EQ(status.error().kind(), DesktopErrorKind::User);
    }
    Machine m;
    // Takes the place of session(""): there loginctl runs and exits unsuccessfully, which yields a
    // status without a session. Here it cannot be run at all, and no status may be returned.
    m.runner.on(cmd::Tool::Loginctl, test::kListSessions,
                cmd::CommandError{cmd::CommandErrorKind::NotFound, Cause::text("loginctl")});
    auto status = m.status();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), DesktopErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::desktop_session
