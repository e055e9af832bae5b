// The ten terminal routes against a stand-in helper (every answer row of the helper, what is
// sent to it and what is refused before it), and the daemon's own sandboxed sessions.

#include "core/api/router.hpp"
#include "core/base/base64.hpp"
#include "core/terminal/shell_command.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "support/eventually.hpp"
#include "support/fake_helper_peer.hpp"
#include "support/router_harness.hpp"

namespace quorvane::api {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kSession = "0b9e1e8c-54b8-4f44-9d6f-2a51a8b1f9a0";

struct Terminals {
    RouterHarness harness;
    test_support::RequestSigner signer;

    Terminals(const std::filesystem::path& socket, std::vector<std::string> capabilities,
              const std::function<void(DaemonSetup&)>& adjust = {})
        : harness(route_table(), adjust), signer(harness.add_client(std::move(capabilities))) {
        harness.state.tools.root_helper_socket_path = socket;
        harness.router.emplace(harness.state, harness.pool, route_table());
    }
    Answer call(std::string_view path, std::string_view kind, const std::string& payload) {
        return harness.call_signed(signer, "POST", path, RouterHarness::envelope(kind, payload));
    }
    std::string owner() const { return signer.credential_id().to_string(); }
};

std::string with_session(const std::string& rest) {
    return R"({"session_id":")" + std::string(kSession) + R"(")" + rest + "}";
}

TEST(TerminalRoutes, HelperAnswersAndTheirStatuses) {
    const struct {
        const char* name;
        std::string answer;
        int status;
        std::string code;
        bool retryable;
    } cases[] = {
        {"not found", R"({"result":"failure","code":"not_found"})", 404, "root_terminal_not_found",
         false},
        {"forbidden", R"({"result":"failure","code":"forbidden"})", 403, "root_terminal_forbidden",
         false},
        {"capacity", R"({"result":"failure","code":"capacity"})", 429,
         "root_terminal_capacity_reached", true},
        {"invalid user", R"({"result":"failure","code":"invalid"})", 400, "invalid_file_operation",
         false},
        {"failed", R"({"result":"failure","code":"failed"})", 500, "internal_error", true},
        {"unexpected variant", R"({"result":"resized"})", 500, "internal_error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeHelperPeer helper(c.answer);
        Terminals t(helper.path(), all_capabilities());
        for (const auto& [path, payload] : std::vector<std::pair<std::string, std::string>>{
                 {"/v1/root-terminal/open", R"({"columns":80,"rows":24})"},
                 {"/v1/terminal/open", R"({"columns":80,"rows":24,"execution_user":"ann"})"}}) {
            SCOPED_TRACE(path);
            auto answer = t.call(path, "terminal.open", payload);
            EXPECT_EQ(answer.status(), c.status);
            EXPECT_EQ(answer.code(), c.code);
            EXPECT_EQ(answer.payload().at("retryable").as_bool(), c.retryable);
        }
    }
}

TEST(TerminalRoutes, WhatTheHelperIsSentAndWhatComesBack) {
    const std::string output =
        R"({"session_id":"0b9e1e8c-54b8-4f44-9d6f-2a51a8b1f9a0","cursor":3,"next_cursor":5,"data":"aGk=","exited":false})";
    test_support::FakeHelperPeer helper(
        [&](const std::string& request) -> std::optional<std::string> {
            if (request.starts_with(R"({"operation":"open")")) {
                return R"({"result":"opened","session_id":")" + std::string(kSession) + R"("})";
            }
            if (request.starts_with(R"({"operation":"write")")) return R"({"result":"accepted"})";
            if (request.starts_with(R"({"operation":"read")")) {
                return R"({"result":"output","output":)" + output + "}";
            }
            if (request.starts_with(R"({"operation":"resize")")) return R"({"result":"resized"})";
            return R"({"result":"closed"})";
        });
    Terminals t(helper.path(), {"terminal.pty", "terminal.root", "user.context"});
    const std::string owner = R"("owner":")" + t.owner() + R"(")";
    const std::string session = R"("session_id":")" + std::string(kSession) + R"(")";
    const struct {
        std::string path;
        std::string kind;
        std::string payload;
        std::string reply_kind;
        std::string sent;
    } cases[] = {
        {"/v1/root-terminal/open", "terminal.open", R"({"columns":80,"rows":24})",
         "terminal.opened",
         R"({"operation":"open",)" + owner + R"(,"columns":80,"rows":24,"execution_user":null})"},
        {"/v1/terminal/open", "terminal.open", R"({"columns":20,"rows":5,"execution_user":"ann"})",
         "terminal.opened",
         R"({"operation":"open",)" + owner + R"(,"columns":20,"rows":5,"execution_user":"ann"})"},
        {"/v1/root-terminal/input", "terminal.input", with_session(R"(,"data":"aGkK")"),
         "terminal.input.accepted",
         R"({"operation":"write",)" + owner + "," + session +
             R"(,"data":[104,105,10],"execution_user":null})"},
        {"/v1/terminal/read", "terminal.read",
         with_session(R"(,"cursor":0,"execution_user":"ann")"), "terminal.output",
         R"({"operation":"read",)" + owner + "," + session +
             R"(,"cursor":0,"execution_user":"ann"})"},
        {"/v1/root-terminal/resize", "terminal.resize",
         with_session(R"(,"columns":400,"rows":200)"), "terminal.resized",
         R"({"operation":"resize",)" + owner + "," + session +
             R"(,"columns":400,"rows":200,"execution_user":null})"},
        {"/v1/terminal/close", "terminal.close", with_session(R"(,"execution_user":"ann")"),
         "terminal.closed",
         R"({"operation":"close",)" + owner + "," + session + R"(,"execution_user":"ann"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto before = helper.requests().size();
        auto answer = t.call(c.path, c.kind, c.payload);
        ASSERT_EQ(answer.status(), 200) << answer.message();
        EXPECT_EQ(answer.kind(), c.reply_kind);
        ASSERT_EQ(helper.requests().size(), before + 1);
        EXPECT_EQ(helper.requests().back(), c.sent);
        if (c.reply_kind == "terminal.output") {
            EXPECT_EQ(boost::json::serialize(answer.payload()), output);
        } else {
            EXPECT_EQ(answer.payload().at("session_id").as_string(), kSession);
        }
    }
}

TEST(TerminalRoutes, RefusedBeforeTheHelperIsAsked) {
    test_support::FakeHelperPeer helper(R"({"result":"failure","code":"failed"})");
    Terminals t(helper.path(), {"terminal.pty", "terminal.root"});
    const struct {
        const char* name;
        std::string path;
        std::string kind;
        std::string payload;
        int status;
        std::string field;  // empty: a code instead
        std::string code;
    } cases[] = {
        {"root route with a user", "/v1/root-terminal/open", "terminal.open",
         R"({"columns":80,"rows":24,"execution_user":"ann"})", 400, "terminal.execution_user", ""},
        {"root route with a bad user", "/v1/root-terminal/close", "terminal.close",
         with_session(R"(,"execution_user":"Ann")"), 400, "user.username", ""},
        {"user without user.context", "/v1/terminal/open", "terminal.open",
         R"({"columns":80,"rows":24,"execution_user":"ann"})", 403, "", "capability_not_granted"},
        {"too narrow", "/v1/terminal/open", "terminal.open", R"({"columns":19,"rows":24})", 400,
         "terminal.size", ""},
        {"too tall", "/v1/root-terminal/resize", "terminal.resize",
         with_session(R"(,"columns":80,"rows":201)"), 400, "terminal.size", ""},
        {"wider than 16 bits", "/v1/terminal/open", "terminal.open",
         R"({"columns":65536,"rows":24})", 400, "request.body", ""},
        {"cursor 2^53", "/v1/root-terminal/read", "terminal.read",
         with_session(R"(,"cursor":9007199254740992)"), 400, "terminal.read.cursor", ""},
        {"negative cursor", "/v1/root-terminal/read", "terminal.read",
         with_session(R"(,"cursor":-1)"), 400, "request.body", ""},
        {"empty input", "/v1/root-terminal/input", "terminal.input", with_session(R"(,"data":"")"),
         400, "terminal.input.data", ""},
        {"unpadded input", "/v1/root-terminal/input", "terminal.input",
         with_session(R"(,"data":"aGk")"), 400, "terminal.input.data", ""},
        {"duplicate member", "/v1/root-terminal/close", "terminal.close",
         R"({"session_id":"0b9e1e8c-54b8-4f44-9d6f-2a51a8b1f9a0","session_id":"0b9e1e8c-54b8-4f44-9d6f-2a51a8b1f9a0"})",
         400, "request.body", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = t.call(c.path, c.kind, c.payload);
        EXPECT_EQ(answer.status(), c.status);
        if (!c.field.empty()) {
            EXPECT_EQ(answer.message(), "contract validation failed: invalid field " + c.field);
        } else {
            EXPECT_EQ(answer.code(), c.code);
        }
    }
    // A root route needs "terminal.root" itself, and nothing else.
    Terminals pty_only(helper.path(), {"terminal.pty", "user.context"});
    EXPECT_EQ(
        pty_only.call("/v1/root-terminal/open", "terminal.open", R"({"columns":80,"rows":24})")
            .code(),
        "capability_not_granted");
    EXPECT_TRUE(helper.requests().empty());
}

TEST(TerminalRoutes, TheReadReplyIsChecked) {
    const struct {
        const char* name;
        std::string output;
        std::string field;
    } cases[] = {
        {"next before cursor", R"("cursor":5,"next_cursor":4,"data":"","exited":false)",
         "terminal.output.cursor"},
        {"past 2^53", R"("cursor":0,"next_cursor":9007199254740992,"data":"","exited":false)",
         "terminal.output.cursor"},
        {"not base64", R"("cursor":0,"next_cursor":1,"data":"!!!!","exited":false)",
         "terminal.output.data"},
        {"too much data",
         R"("cursor":0,"next_cursor":1,"data":")" + std::string(65'540, 'A') +
             R"(","exited":false)",
         "terminal.output.data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeHelperPeer helper(R"({"result":"output","output":{"session_id":")" +
                                            std::string(kSession) + R"(",)" + c.output + "}}");
        Terminals t(helper.path(), {"terminal.root"});
        auto answer =
            t.call("/v1/root-terminal/read", "terminal.read", with_session(R"(,"cursor":0)"));
        EXPECT_EQ(answer.status(), 400);
        EXPECT_EQ(answer.message(), "contract validation failed: invalid field " + c.field);
    }
}

TEST(TerminalRoutes, WithoutAHelperOnlyTheDaemonsOwnSessionsWork) {
    test_support::TempDir dir;
    Terminals t(dir / "absent.sock", all_capabilities());
    auto answer = t.call("/v1/terminal/open", "terminal.open",
                         R"({"columns":80,"rows":24,"execution_user":"ann"})");
    EXPECT_EQ(answer.status(), 503);
    EXPECT_EQ(answer.code(), "root_helper_unavailable");
    EXPECT_EQ(
        t.call("/v1/root-terminal/read", "terminal.read", with_session(R"(,"cursor":0)")).status(),
        503);
    // A session of the daemon's own table is unknown to the helper's and the reverse.
    answer = t.call("/v1/terminal/read", "terminal.read", with_session(R"(,"cursor":0)"));
    EXPECT_EQ(answer.status(), 404);
    EXPECT_EQ(answer.code(), "terminal_not_found");
}

TEST(TerminalRoutes, TheDaemonsSandboxedShellThroughTheRoutes) {
    if (!terminal::is_file("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
    test_support::TempDir dir;
    Terminals t(dir / "absent.sock", {"terminal.pty"});
    std::filesystem::create_directories(t.harness.state.config.state_directory);
    auto opened = t.call("/v1/terminal/open", "terminal.open",
                         R"({"columns":80,"rows":24,"execution_user":null})");
    ASSERT_EQ(opened.status(), 200) << opened.message();
    const std::string id(opened.payload().at("session_id").as_string());
    auto session = [&](const std::string& rest) {
        return R"({"session_id":")" + id + R"(")" + rest + "}";
    };
    // "echo ok" as base64
    ASSERT_EQ(t.call("/v1/terminal/input", "terminal.input",
                     session(R"(,"data":"ZWNobyBP)"
                             R"(JydLCg==")"))
                  .status(),
              200);
    std::string seen;
    std::uint64_t cursor = 0;
    const auto read_on = [&] {
        auto read = t.call("/v1/terminal/read", "terminal.read",
                           session(R"(,"cursor":)" + std::to_string(cursor)));
        ASSERT_EQ(read.status(), 200);
        auto bytes = base::decode_base64(read.payload().at("data").as_string());
        ASSERT_TRUE(bytes);
        seen.append(bytes->begin(), bytes->end());
        cursor = read.payload().at("next_cursor").to_number<std::uint64_t>();
    };
    (void)test_support::eventually(
        [&] {
            read_on();
            return HasFatalFailure() || seen.find("OK\r\n") != std::string::npos;
        },
        20s);
    if (HasFatalFailure()) return;
    EXPECT_NE(seen.find("OK\r\n"), std::string::npos) << seen;
    // Another credential's request for it is refused; close answers with the id.
    auto other = t.harness.add_client({"terminal.pty"});
    EXPECT_EQ(t.harness
                  .call_signed(other, "POST", "/v1/terminal/close",
                               RouterHarness::envelope("terminal.close", session("")))
                  .code(),
              "terminal_forbidden");
    auto closed = t.call("/v1/terminal/close", "terminal.close", session(""));
    EXPECT_EQ(closed.status(), 200);
    EXPECT_EQ(closed.payload().at("session_id").as_string(), id);
    EXPECT_EQ(t.call("/v1/terminal/close", "terminal.close", session("")).code(),
              "terminal_not_found");
}

// The daemon's shell is refused, and nothing is started, when the mount table cannot be read or
// decoded or shows a way to the state directory that no cover can hide. A stand-in for
// bubblewrap leaves a mark when it is started: with the machine's own table it is, and, as it
// reports nothing, that open fails too.
TEST(TerminalRoutes, TheDaemonsShellIsRefusedWhenTheMountTableCannotBeUsed) {
    test_support::TempDir dir;
    const auto mark = dir / "started";
    const auto bwrap = dir / "bwrap";
    test_support::write_file(bwrap, "#!/bin/sh\ntouch '" + mark.string() + "'\n");
    std::filesystem::permissions(bwrap, std::filesystem::perms::owner_all);
    const auto table = dir / "mountinfo";
    const std::string own = test_support::read_file("/proc/self/mountinfo");
    struct statx root {};
    ASSERT_EQ(::statx(AT_FDCWD, "/", 0, STATX_MNT_ID, &root), 0);
    const std::string failed = "terminal failed: pseudo-terminal failed: ";
    const struct {
        const char* name;
        std::optional<std::string> table;  // none: no file
        std::string message;
        bool started;
    } cases[] = {
        {"no table", std::nullopt,
         "failed to read the mount table: No such file or directory (os error 2)", false},
        {"a line that does not decode", own + "x\n",
         fmt::format("line {} of the mount table does not decode",
                     std::ranges::count(own, '\n') + 1),
         false},
        {"a way at the root",
         fmt::format("{}{} 1 0:999 / / rw - proc proc rw\n", own, root.stx_mnt_id),
         "the state directory is also reachable at /", false},
        {"the machine's own table", own, "the sandbox could not be set up", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(mark);
        std::filesystem::remove(table);
        if (c.table) test_support::write_file(table, *c.table);
        Terminals t(dir / "absent.sock", {"terminal.pty"}, [&](DaemonSetup& setup) {
            setup.terminal.sandbox->bwrap_program = bwrap.string();
            setup.terminal.sandbox->mount_table = table;
        });
        std::filesystem::create_directories(t.harness.state.config.state_directory);
        const auto opened =
            t.call("/v1/terminal/open", "terminal.open", R"({"columns":80,"rows":24})");
        EXPECT_EQ(opened.status(), 500);
        EXPECT_EQ(opened.code(), "internal_error");
        EXPECT_EQ(opened.message(), failed + c.message);
        EXPECT_EQ(std::filesystem::exists(mark), c.started);
    }
}

// The limit answers before the mount table is read: with four shells open a fifth gets the
// limit's 429 although the table cannot be read, and once one is closed the unreadable table
// refuses the next with 500.
TEST(TerminalRoutes, TheSessionLimitAnswersBeforeTheMountTableIsRead) {
    if (!terminal::is_file("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed";
    test_support::TempDir dir;
    const auto table = dir / "mountinfo";
    test_support::write_file(table, test_support::read_file("/proc/self/mountinfo"));
    Terminals t(dir / "absent.sock", {"terminal.pty"},
                [&](DaemonSetup& setup) { setup.terminal.sandbox->mount_table = table; });
    std::filesystem::create_directories(t.harness.state.config.state_directory);
    const auto open = [&] {
        return t.call("/v1/terminal/open", "terminal.open", R"({"columns":80,"rows":24})");
    };
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        const auto opened = open();
        ASSERT_EQ(opened.status(), 200) << opened.message();
        ids.emplace_back(opened.payload().at("session_id").as_string());
    }
    std::filesystem::remove(table);
    const auto full = open();
    EXPECT_EQ(full.status(), 429);
    EXPECT_EQ(full.code(), "terminal_capacity_reached");

    const auto closed = t.call("/v1/terminal/close", "terminal.close",
                               R"({"session_id":")" + ids.front() + R"("})");
    ASSERT_EQ(closed.status(), 200) << closed.message();
    const auto unreadable = open();
    EXPECT_EQ(unreadable.status(), 500);
    EXPECT_EQ(unreadable.code(), "internal_error");
    EXPECT_EQ(unreadable.message(),
              "terminal failed: pseudo-terminal failed: failed to read the mount table: No such "
              "file or directory (os error 2)");
}

}  // namespace
}  // namespace quorvane::api
