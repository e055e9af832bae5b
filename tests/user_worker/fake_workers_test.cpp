// The client against small scripts in place of the worker, started through the real runuser as
// a login user: what it hands the worker, and how it judges the way the worker ends.

#include "core/base/base64.hpp"
#include "core/command/process_runner.hpp"
#include "core/user_worker/launcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "login_user.hpp"
#include "support/eventually.hpp"

namespace quorvane::user_worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::LoginUser;

// Runs the client end to end with shell scripts standing where the worker would be. A test writes
// a script into the login user's work directory, sends a request through the real process runner
// and runuser, and judges the decoded answer or the error kind. The fixture shares one borrowed
// login user and one runner between these steps, and SetUp must have found the user before a
// script can be written or sent to. Limits on time and size are therefore met by real processes
// and real pipes.
class FakeWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        user_ = LoginUser::get(why);
        // A skip in SetUp keeps the test body from running, which is why the helpers and tests use
        // user_ without checking it for null.
        if (user_ == nullptr) GTEST_SKIP() << why;
    }

    // A script run as the worker; its body follows the shell line.
    LaunchSetup script(const std::string& name, const std::string& body,
                       std::chrono::milliseconds limit = 10s) {
        const auto path = user_->work() / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms(0755));
        return {.executable = path, .time_limit = limit};
    }

    Result<UserWorkerResponse> send(const LaunchSetup& setup,
                                    const UserWorkerRequest& request = request::List{"/"}) {
        return spawn_and_send_request(runner_, user_->resolved(), request, setup);
    }

    const LoginUser* user_ = nullptr;
    command::ProcessRunner runner_;
};

TEST_F(FakeWorkers, TheWorkerRunsAsTheUserWithTheRequestOnItsInput) {
    // The script reads its input to the end before answering, so it would hang until the time
    // limit if the client left the pipe open. It sends the request back in base64 because the
    // request's own quotes would break the JSON string around it. The line on standard error must
    // not disturb the answer.
    const auto setup = script("env", R"sh(in=$(cat)
echo "noise on standard error" >&2
printf '{"result":"file_path","path":"%s|%s|%s|%s|%s|%s|%s"}' "$HOME" "$USER" "$LOGNAME" \
    "$XDG_RUNTIME_DIR" "$(id -u)" "$1" "$(printf %s "$in" | base64 -w0)")sh");
    const auto expected = [&](const std::string& runtime) {
        return fmt::format("{0}|{1}|{1}|{2}|{3}|user-worker|{4}", user_->home().string(),
                           user_->name(), runtime, user_->uid(),
                           base::encode_base64(
                               std::string_view(R"({"operation":"read","path":"/x","offset":7})")));
    };
    // The user's runtime directory where a session made it; none otherwise, even when this
    // process has a variable of its own.
    const auto runtime_root = user_->work() / "run-user";
    fs::create_directory(runtime_root);
    auto with_runtime = setup;
    with_runtime.runtime_root = runtime_root;
    const char* had = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because the setenv that follows may invalidate the pointer getenv
    // returned.
    const std::optional<std::string> before = had ? std::optional<std::string>(had) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", "/run/user/0", 1);
    auto answer = send(with_runtime, request::Read{"/x", 7});
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(std::get<response::FilePath>(*answer).path, expected(""));

    const auto own = runtime_root / std::to_string(user_->uid());
    fs::create_directory(own);
    // The directory is created by this process, so it has to be handed to the user before it
    // counts as the user's own. From here on the same request must report this path instead of an
    // empty field.
    ASSERT_EQ(::chown(own.c_str(), user_->uid(), user_->gid()), 0);
    answer = send(with_runtime, request::Read{"/x", 7});
    if (before) {
        ::setenv("XDG_RUNTIME_DIR", before->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(std::get<response::FilePath>(*answer).path, expected(own.string()));
}

TEST_F(FakeWorkers, OnlyAnExitWithStatus0AndOneReadableAnswerCount) {
    // This answer is 27 bytes long. Padding it with kMaxMessageBytes - 27 spaces fills the limit
    // exactly and still decodes, since JSON allows trailing white space; one space more is
    // WorkerFailed although the text itself would still parse. The zero bytes are turned into
    // spaces because JSON does not accept them as white space.
    const std::string ready = R"({"result":"write_finished"})";
    const struct {
        const char* name;
        std::string body;
        std::optional<UserWorkerErrorKind> error;
    } cases[] = {
        {"an answer and a line end", fmt::format("printf '{}\\n'", ready), std::nullopt},
        {"an answer, then exit 1", fmt::format("printf '{}'; exit 1", ready),
         UserWorkerErrorKind::WorkerFailed},
        {"killed", fmt::format("printf '{}'; kill -9 $$", ready),
         UserWorkerErrorKind::WorkerFailed},
        {"nothing", "exit 0", UserWorkerErrorKind::Json},
        {"text after the answer", fmt::format("printf '{} more'", ready),
         UserWorkerErrorKind::Json},
        {"the helper's capacity code", R"(printf '{"result":"failure","code":"capacity"}')",
         UserWorkerErrorKind::Json},
        {"exactly 3 MiB",
         fmt::format("printf '{}'; head -c {} /dev/zero | tr '\\0' ' '", ready,
                     kMaxMessageBytes - ready.size()),
         std::nullopt},
        {"3 MiB and one byte",
         fmt::format("printf '{}'; head -c {} /dev/zero | tr '\\0' ' '", ready,
                     kMaxMessageBytes + 1 - ready.size()),
         UserWorkerErrorKind::WorkerFailed},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = send(script(fmt::format("case{}", n++), c.body));
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().kind(), *c.error);
        } else {
            ASSERT_TRUE(answer) << answer.error().message();
            EXPECT_TRUE(std::holds_alternative<response::WriteFinished>(*answer));
        }
    }
    // Here runuser itself starts and then finds no program to execute, so the error is
    // WorkerFailed and not the Io of a command that could not be started.
    LaunchSetup missing{.executable = user_->work() / "no-such-worker"};
    EXPECT_EQ(send(missing).error().kind(), UserWorkerErrorKind::WorkerFailed);
}

TEST_F(FakeWorkers, AWorkerPastItsTimeLimitIsKilledWithWhatItStarted) {
    const auto pid_file = user_->home() / "child.pid";
    // The background sleep is the process to look for afterwards, and the foreground one keeps the
    // shell busy past its limit. The 1500 ms leave the shell time to write the child's pid first.
    const auto setup = script(
        "stuck", fmt::format("sleep 1000 & echo $! > {}; sleep 1000", pid_file.string()), 1500ms);
    const auto began = std::chrono::steady_clock::now();
    auto answer = send(setup);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), UserWorkerErrorKind::WorkerFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    // Stays 0 if the file is missing or holds no number, which the assertion below turns into a
    // failure.
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    // The background child was in the worker's process group: gone (a zombie is reaped by init
    // only later, so a state other than running is enough).
    EXPECT_TRUE(test_support::eventually(
        [child] {
            std::ifstream stat(fmt::format("/proc/{}/stat", child));
            std::string line;
            std::getline(stat, line);
            // The state letter follows the command name in parentheses, as in "4242 (sleep) Z 1".
            // An empty line means the entry is gone, and with it the process.
            return line.empty() || line.find(") Z") != std::string::npos;
        },
        2s));
}

}  // namespace
}  // namespace quorvane::user_worker
