/*
 * Exercises the helper's start-up from its parsers up to the whole sequence. Text printed by `id`
 * becomes a uid, first through the parser alone, then through stub programs and scripted runners.
 * The activation variables become a listener only if count, process id and descriptor kind all
 * fit. run_server is then driven with scripted uids to show which check speaks first. The
 * activation tests change the environment of the whole process, so they share a fixture that
 * clears it around each test.
 */
#include "core/command/process_runner.hpp"
#include "core/root_helper_server/activation.hpp"
#include "core/root_helper_server/identity_query.hpp"
#include "core/root_helper_server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::root_helper_server {
using root_helper::Result;
using root_helper::RootHelperErrorKind;

namespace {

namespace asio = boost::asio;
namespace cmd = quorvane::command;
using test_support::TempDir;

// Whitespace around the number and one leading plus are accepted, anything else beside the digits
// is not. 4294967295 is the largest 32-bit value; one more yields nothing instead of wrapping to
// 0.
TEST(IdOutput, OneUnsignedThirtyTwoBitNumber) {
    const struct {
        const char* text;
        std::optional<std::uint32_t> want;
    } cases[] = {
        {"0\n", 0U},
        {"  990\n", 990U},
        {"+42", 42U},
        {"4294967295", 4294967295U},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_id_output(c.text), c.want);
    }
}

// A directory holding a stub `id` program.
class StubId {
public:
    // The body runs under /bin/sh, and the file needs its execute bits before a runner can start
    // it.
    explicit StubId(const std::string& body) {
        const auto path = dir_ / "id";
        test_support::write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    // The runner finds `id` in this object's directory, so the stub has to stay alive as long as
    // the runner is used.
    cmd::ProcessRunner runner() const { return cmd::ProcessRunner(dir_.path()); }

private:
    TempDir dir_;
};

// These cases start real processes. Printing a number is not enough: "echo 5; exit 1" still fails,
// because the exit status counts as well as the output. The first script echoes its arguments,
// giving " -uquorvane-agent", which does not parse.
TEST(QueryId, RunsIdAndReadsItsNumber) {
    const struct {
        const char* name;
        std::string script;
        std::optional<std::uint32_t> want;  // nothing: IdentityLookup
    } cases[] = {
        {"the arguments, which are no number", R"(echo " $1$2")", std::nullopt},
        {"the uid", "echo 1234", 1234U},
        {"standard error is ignored", "echo 7; echo noise >&2", 7U},
        {"a failing exit", "echo 5; exit 1", std::nullopt},
        {"killed by a signal", "kill -9 $$", std::nullopt},
        {"output that is not UTF-8", R"(printf '\377\n')", std::nullopt},
        {"no output", "true", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubId stub(c.script);
        auto runner = stub.runner();
        auto got = query_id_u32(runner, {"-u", "quorvane-agent"});
        if (c.want) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "quorvane-agent account could not be resolved");
        }
    }
}

// The call must ask for the inherited environment and the fixed tool path; the recorded call shows
// both, which the returned number could not.
TEST(QueryId, PassesItsArgumentsAndTheInheritedEnvironment) {
    test_support::FakeRunner runner;
    runner.on(cmd::Tool::Id, {"-u", "quorvane-agent"}, "990\n");
    ASSERT_EQ(query_id_u32(runner, {"-u", "quorvane-agent"}).value(), 990U);
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].environment, cmd::Environment::Inherit);
    EXPECT_EQ(calls[0].lookup, cmd::Lookup::FixedPath);
}

// A program that never started says nothing about the account, so the system's error is kept under
// kind Io. An `id` that ran and failed gives the account message instead.
TEST(QueryId, AProgramThatCannotStartIsAnIoError) {
    test_support::FakeRunner runner;
    runner.on(cmd::Tool::Id, {"-u"},
              cmd::CommandError{cmd::CommandErrorKind::Spawn, Cause::os_errno(ENOENT)});
    auto got = query_id_u32(runner, {"-u"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), RootHelperErrorKind::Io);
    EXPECT_EQ(got.error().message(),
              "root helper I/O failed: No such file or directory (os error 2)");
}

// Clears the three activation variables for one test and restores none of them: the helper
// removes two of them itself, and no test relies on them afterwards.
class Activation : public ::testing::Test {
protected:
    // setenv acts on the whole process, so a value left by an earlier test, or inherited from the
    // shell, would otherwise decide the outcome here.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS_FIRST_FD");
    }
    static void activate(const char* fds, const std::string& pid, int first) {
        // Null leaves LISTEN_FDS untouched, which means unset only if it was cleared before; an
        // empty string sets it to an empty value, a separate case.
        if (fds != nullptr) ::setenv("LISTEN_FDS", fds, 1);
        ::setenv("LISTEN_PID", pid.c_str(), 1);
        ::setenv("LISTEN_FDS_FIRST_FD", std::to_string(first).c_str(), 1);
    }
    static std::string own_pid() { return std::to_string(::getpid()); }

    // A bound, listening local stream socket.
    int listening_socket() {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir_ / "s.sock").string();
        // copy adds no terminator: the zeroed struct and the one byte held back supply it.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        return fd;
    }

    // Lends its executor to the listeners; the tests never run it, as taking a listener is
    // synchronous.
    asio::io_context io_;
    TempDir dir_;
};

// Stricter than the parser for `id` about whitespace, since " 1" is refused, but negative numbers
// pass; rejecting a count such as -1 is left to the caller. The smallest value is written as
// -2147483647 - 1 because 2147483648 does not fit an int.
TEST(ActivationNumber, SignedThirtyTwoBitDecimal) {
    const struct {
        const char* text;
        std::optional<std::int32_t> want;
    } cases[] = {
        {"1", 1},
        {"+3", 3},
        {"-2", -2},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_activation_number(c.text), c.want);
    }
    // getenv returns null for an unset variable, so the parser has to take it.
    EXPECT_EQ(parse_activation_number(nullptr), std::nullopt);
}

TEST_F(Activation, WithoutUsableVariablesThereIsNoSocket) {
    const struct {
        const char* name;
        const char* fds;
        std::string pid;
    } cases[] = {
        {"no LISTEN_FDS", nullptr, own_pid()},
        {"empty LISTEN_FDS", "", own_pid()},
        {"zero descriptors", "0", own_pid()},
        {"negative count", "-1", own_pid()},
        {"count that is no number", "one", own_pid()},
        {"another process", "1", std::to_string(::getpid() + 1)},
        {"LISTEN_PID that is no number", "1", "self"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Descriptor 3 is named in each case, yet the expected message never mentions it: the
        // variables are judged before any descriptor.
        activate(c.fds, c.pid, 3);
        auto listener = take_activated_listener(io_.get_executor());
        ASSERT_FALSE(listener);
        EXPECT_EQ(listener.error().message(),
                  "root helper requires its systemd-activated local socket");
        // The count and process id are removed even when the socket is refused, so programs
        // started later do not inherit them; the first-descriptor variable stays.
        EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
        EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
        EXPECT_NE(std::getenv("LISTEN_FDS_FIRST_FD"), nullptr);
    }
}

TEST_F(Activation, TakesTheFirstLocalStreamSocket) {
    const int fd = listening_socket();
    const int second = ::dup(fd);
    // An empty LISTEN_PID is accepted like the process's own, unlike "self" or another process's
    // id.
    for (const std::string& pid : {own_pid(), std::string()}) {
        SCOPED_TRACE(pid.empty() ? "empty LISTEN_PID" : "own LISTEN_PID");
        // The listener owns its descriptor and closes it at the end of the round, so each round
        // takes a fresh duplicate.
        const int first = ::dup(fd);
        activate("2", pid, first);
        auto listener = take_activated_listener(io_.get_executor());
        ASSERT_TRUE(listener) << listener.error().message();
        EXPECT_EQ(listener->native_handle(), first);
        // dup clears FD_CLOEXEC on the new descriptor, so finding it set shows that taking the
        // listener set it. O_NONBLOCK belongs to the open socket, which the duplicates share.
        EXPECT_TRUE(::fcntl(first, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(::fcntl(first, F_GETFL) & O_NONBLOCK);
        EXPECT_NE(::fcntl(second, F_GETFD), -1);  // a further descriptor is left alone
        EXPECT_STREQ(std::getenv("LISTEN_FDS_FIRST_FD"), std::to_string(first).c_str());
    }
    ::close(second);
    ::close(fd);
}

// Two questions are asked in turn: is it a socket at all, and is it both local and stream. The
// datagram socket fails on type, the TCP socket on family.
TEST_F(Activation, RefusesDescriptorsOfTheWrongKind) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int datagram = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const struct {
        const char* name;
        // 1000 relies on the test process having no descriptor of that number open.
        int fd;
        std::string text;
    } cases[] = {
        {"a pipe", pipe_fds[0], "is not a socket"},
        {"a closed descriptor", 1000, "is not a socket"},
        {"a datagram socket", datagram, "is not a valid unix stream socket"},
        {"a TCP socket", tcp, "is not a valid unix stream socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activate("1", own_pid(), c.fd);
        auto listener = take_activated_listener(io_.get_executor());
        ASSERT_FALSE(listener);
        EXPECT_EQ(listener.error().message(),
                  "root helper I/O failed: fd " + std::to_string(c.fd) + " " + c.text);
    }
    for (int fd : {pipe_fds[0], pipe_fds[1], datagram, tcp}) ::close(fd);
}

// Runs the helper's start-up with scripted answers of id.
Result<void> start(test_support::FakeRunner& runner) {
    asio::io_context io;
    // Empty until the coroutine completes, and filled by the completion handler below.
    std::optional<Result<void>> out;
    // An exception from the coroutine is rethrown in the handler, leaves through io.run() and
    // fails the test instead of being lost.
    asio::co_spawn(io, run_server(runner), [&](std::exception_ptr e, Result<void> r) {
        if (e) std::rethrow_exception(e);
        out = std::move(r);
    });
    // Returns once no work is left, so by then the handler has stored the result that the next
    // line moves out.
    io.run();
    return std::move(*out);
}

// No case sets the activation variables, so the socket check would fail in all of them. Any other
// message therefore comes from a check made earlier: uid 1000 is reported as not root, and an
// unknown account as unresolved, before the missing socket is.
TEST_F(Activation, StartUpChecksInOrder) {
    const cmd::CommandError failed{cmd::CommandErrorKind::Failed, Cause::text("no such user")};
    const struct {
        const char* name;
        // Answers `id -u`, while the next field answers `id -u quorvane-agent`; the runner tells
        // the two apart by their arguments.
        std::optional<std::string> self;  // nothing: id fails
        std::optional<std::string> agent;
        std::string message;
    } cases[] = {
        {"not root, before the socket is looked at", "1000\n", "990\n",
         "root helper must run as root"},
        {"own uid unknown", std::nullopt, "990\n", "quorvane-agent account could not be resolved"},
        {"agent account unknown", "0\n", std::nullopt,
         "quorvane-agent account could not be resolved"},
        {"no activated socket", "0\n", "990\n",
         "root helper requires its systemd-activated local socket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeRunner runner;
        if (c.self) {
            runner.on(cmd::Tool::Id, {"-u"}, *c.self);
        } else {
            runner.on(cmd::Tool::Id, {"-u"}, failed);
        }
        if (c.agent) {
            runner.on(cmd::Tool::Id, {"-u", "quorvane-agent"}, *c.agent);
        } else {
            runner.on(cmd::Tool::Id, {"-u", "quorvane-agent"}, failed);
        }
        auto result = start(runner);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

}  // namespace
}  // namespace quorvane::root_helper_server
