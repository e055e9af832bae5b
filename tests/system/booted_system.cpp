#include "booted_system.hpp"

#include "core/base/base64.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>

extern char** environ;

namespace quorvane::booted_test {
namespace {

namespace fs = std::filesystem;

const fs::path kRunDir = QUORVANE_BOOTED_RUN_DIR;
constexpr const char* kCredential = "/root/booted-client.json";

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string leader() {
    auto pid = read_text(kRunDir / "leader");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
}

// Runs argv on the host, both streams read through pipes until the child closes them.
Ran run_host(const std::vector<std::string>& args) {
    Ran ran;
    std::array<int, 2> out{-1, -1};
    std::array<int, 2> err{-1, -1};
    if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks{&ran.out, &ran.err};
    while (spawned == 0 && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    if (spawned != 0) return ran;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

// The try client's answer: "HTTP <status>" on standard error, the body on standard output.
Answer answer_of(const Ran& ran) {
    Answer answer;
    answer.body = ran.out;
    if (const auto at = ran.err.find("HTTP "); at != std::string::npos) {
        answer.status = std::atoi(ran.err.c_str() + at + 5);
    } else {
        answer.body = ran.err;
        return answer;
    }
    boost::system::error_code ec;
    auto body = boost::json::parse(ran.out, ec);
    if (!ec && body.is_object()) {
        if (const auto* payload = body.as_object().if_contains("payload"))
            answer.payload = *payload;
    }
    return answer;
}

}  // namespace

std::optional<std::string> BootedSystem::unavailable() {
    if (fs::exists(kRunDir / "unavailable")) return read_text(kRunDir / "unavailable");
    const auto pid = leader();
    if (pid.empty() || !fs::exists("/proc/" + pid)) {
        return "no booted container runs (ctest --preset ci -L booted boots one)";
    }
    return std::nullopt;
}

Ran BootedSystem::run(const std::vector<std::string>& argv) {
    std::vector<std::string> args{"/usr/bin/nsenter", "-t", leader(), "-a", "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    return run_host(args);
}

Ran BootedSystem::shell(const std::string& script) {
    return run({"/bin/sh", "-c", script});
}

std::string BootedSystem::line_of(const std::string& script) {
    auto out = shell(script).out;
    return out.substr(0, out.find('\n'));
}

std::string BootedSystem::unit_property(const std::string& unit, const std::string& property) {
    auto out = run({"systemctl", "show", "--value", "--property=" + property, "--", unit}).out;
    return out.substr(0, out.find('\n'));
}

Answer BootedSystem::post(const std::string& path, const std::string& kind,
                          const std::string& payload_json) {
    return answer_of(run({"quorvane-try-client", "--credential", kCredential, "post", path,
                          "--kind", kind, payload_json}));
}

Answer BootedSystem::get(const std::string& path) {
    return answer_of(run({"quorvane-try-client", "--credential", kCredential, "get", path}));
}

fs::path BootedSystem::host_path(const fs::path& inside) {
    return fs::path("/proc") / leader() / "root" / inside.relative_path();
}

std::string run_in_shell(const std::string& prefix, const std::string& session,
                         const std::string& command) {
    using namespace std::chrono_literals;
    const auto data = base::encode_base64(std::string_view(command + "; echo END''MARK\n"));
    const auto typed =
        BootedSystem::post(prefix + "/input", "terminal.input",
                           fmt::format(R"({{"session_id":"{}","data":"{}"}})", session, data));
    EXPECT_EQ(typed.status, 200) << typed.body;
    std::string seen;
    std::uint64_t cursor = 0;
    (void)test_support::eventually(
        [&] {
            const auto read = BootedSystem::post(
                prefix + "/read", "terminal.read",
                fmt::format(R"({{"session_id":"{}","cursor":{}}})", session, cursor));
            if (read.status != 200) return true;
            cursor = read.payload.at("next_cursor").to_number<std::uint64_t>();
            if (auto bytes = base::decode_base64(read.payload.at("data").as_string())) {
                seen.append(bytes->begin(), bytes->end());
            }
            return seen.find("ENDMARK") != std::string::npos || read.payload.at("exited").as_bool();
        },
        15s);
    return seen;
}

}  // namespace quorvane::booted_test
