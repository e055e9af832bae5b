// Processes end to end: the built agent as its own account asks the built root helper, which
// runs the real ps and kill.
#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "area_agent.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;

std::string sleep_path() {
    return fs::is_regular_file("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
}

// A sleeping child, optionally under another uid; the constructor returns once sleep runs.
class Sleeper {
public:
    explicit Sleeper(std::optional<uid_t> uid = std::nullopt, std::optional<gid_t> gid = {}) {
        int sync[2];
        EXPECT_EQ(::pipe2(sync, O_CLOEXEC), 0);
        std::string program = sleep_path();
        std::string seconds = "1000";
        char* argv[] = {program.data(), seconds.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            if (uid && (::setgid(gid.value_or(*uid)) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::close(sync[1]);
        char byte = 0;
        while (::read(sync[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(sync[0]);
    }
    ~Sleeper() {
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
    int end_signal() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

std::uint64_t kernel_start_time(std::uint32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int n = 3; n <= 22; ++n) fields >> field;
    return std::stoull(field);
}

boost::json::object payload_of(const AreaAgent::Answer& answer) {
    const auto json = boost::json::parse(answer.body);
    return json.at("payload").as_object();
}

const boost::json::object* find_process(const boost::json::object& listing, std::uint32_t pid) {
    for (const auto& record : listing.at("processes").as_array()) {
        if (record.at("pid") == pid) return &record.as_object();
    }
    return nullptr;
}

std::string identity(std::uint64_t pid, std::uint64_t start, std::string_view action) {
    return fmt::format(R"({{"pid":{},"start_time_ticks":{},"action":"{}"}})", pid, start, action);
}

TEST(ProcessesEndToEnd, ListsAndSignalsTheNamedProcesses) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent;
    ASSERT_TRUE(agent.started());
    Sleeper root_child;
    Sleeper agent_child(agent.agent_uid(), agent.agent_gid());

    const auto listed = agent.post("/v1/processes/list", "processes.list", "{}");
    ASSERT_EQ(listed.status, 200) << listed.body << agent.logs();
    const auto listing = payload_of(listed);
    EXPECT_EQ(listing.at("truncated"), false);
    const auto* mine = find_process(listing, root_child.pid());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->at("user"), "root");
    EXPECT_EQ(mine->at("command"), "sleep");
    EXPECT_EQ(mine->at("command_line"), boost::json::value(sleep_path() + " 1000"));
    EXPECT_EQ(mine->at("parent_pid"), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(mine->at("start_time_ticks"), kernel_start_time(root_child.pid()));
    const auto* theirs = find_process(listing, agent_child.pid());
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->at("user"), "quorvane-agent");  // in full, not "quorvan+"

    // A stale or zero identity signals nothing.
    const auto start = kernel_start_time(root_child.pid());
    const auto stale = agent.post("/v1/root-processes/control", "processes.control",
                                  identity(root_child.pid(), start + 1, "kill"));
    EXPECT_EQ(stale.status, 400) << stale.body;
    EXPECT_NE(stale.body.find("invalid_file_operation"), std::string::npos) << stale.body;
    const auto zero = agent.post("/v1/root-processes/control", "processes.control",
                                 identity(root_child.pid(), 0, "kill"));
    EXPECT_EQ(zero.status, 400);
    EXPECT_NE(zero.body.find("processes.control.identity"), std::string::npos) << zero.body;

    const auto terminated = agent.post("/v1/root-processes/control", "processes.control",
                                       identity(root_child.pid(), start, "terminate"));
    ASSERT_EQ(terminated.status, 200) << terminated.body << agent.logs();
    EXPECT_EQ(payload_of(terminated).at("action"), "terminate");
    EXPECT_EQ(root_child.end_signal(), SIGTERM);  // not SIGKILL: the refused kill sent nothing

    const auto killed =
        agent.post("/v1/root-processes/control", "processes.control",
                   identity(agent_child.pid(), kernel_start_time(agent_child.pid()), "kill"));
    ASSERT_EQ(killed.status, 200) << killed.body;
    EXPECT_EQ(agent_child.end_signal(), SIGKILL);

    const auto gone = agent.post("/v1/root-processes/control", "processes.control",
                                 identity(root_child.pid(), start, "kill"));
    EXPECT_EQ(gone.status, 404) << gone.body;
}

}  // namespace
}  // namespace quorvane::daemon_test
