// Terminals and user resolution end to end: the built agent as its own account runs its shells
// inside bubblewrap; the built root helper runs root shells and login users' shells under
// runuser, and resolves login names through getent on the namespace's private /etc.

#include "core/base/base64.hpp"
#include "core/base/proc_stat.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "area_agent.hpp"
#include "state_ways.hpp"
#include "support/eventually.hpp"
#include "support/private_etc.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

constexpr const char* kHelperSocket = "/run/quorvane-linux-agent-root.sock";

json::object payload_of(const AreaAgent::Answer& answer) {
    return json::parse(answer.body).at("payload").as_object();
}

// The parent pid of a process, or -1 once it is gone.
pid_t parent_of(pid_t pid) {
    const auto stat = base::read_proc_stat(std::to_string(pid));
    return stat ? stat->parent : -1;
}

bool running(pid_t pid) {
    const auto stat = base::read_proc_stat(std::to_string(pid));
    return stat && stat->state != 'Z';
}

uid_t uid_of(pid_t pid) {
    std::istringstream status(test_support::read_proc_file(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Uid:")) return static_cast<uid_t>(std::stoul(line.substr(4)));
    }
    return static_cast<uid_t>(-1);
}

std::string comm_of(pid_t pid) {
    auto comm = test_support::read_proc_file(pid, "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// Every process below `root`, children before grandchildren.
std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (const pid_t parent = parent_of(pid); parent > 0) all.emplace_back(pid, parent);
    }
    std::vector<pid_t> found{root};
    for (std::size_t next = 0; next < found.size(); ++next) {
        for (const auto& [pid, parent] : all) {
            if (parent == found[next]) found.push_back(pid);
        }
    }
    found.erase(found.begin());
    return found;
}

// The processes below `root` once its short-lived children are gone (the daemon's health
// sampler runs systemctl every few seconds): what is still there after up to 10 s.
std::vector<pid_t> settled_descendants(pid_t root) {
    std::vector<pid_t> left;
    (void)test_support::eventually(
        [&] {
            left = descendants(root);
            return left.empty();
        },
        10s);
    return left;
}

// The agent's or the helper's process: below this test, running the built binary as `uid`.
pid_t process_of(uid_t uid) {
    for (const pid_t pid : descendants(::getpid())) {
        if (uid_of(pid) == uid && comm_of(pid) == "quorvane-linux-") return pid;
    }
    return -1;
}

// Waits (up to 10 s) until none of `pids` runs; the ones still running.
std::vector<pid_t> still_running(const std::vector<pid_t>& pids) {
    std::vector<pid_t> left = pids;
    (void)test_support::eventually(
        [&] {
            std::erase_if(left, [](pid_t pid) { return !running(pid); });
            return left.empty();
        },
        10s);
    return left;
}

// One shell through the routes under `prefix` (/v1/terminal or /v1/root-terminal).
class Shell {
public:
    Shell(AreaAgent& agent, std::string prefix, std::optional<std::string> user = std::nullopt)
        : agent_(agent), prefix_(std::move(prefix)), user_(std::move(user)) {}

    AreaAgent::Answer open(int columns, int rows) {
        auto answer = call("open", "terminal.open",
                           fmt::format(R"("columns":{},"rows":{})", columns, rows), false);
        if (answer.status == 200) id_ = payload_of(answer).at("session_id").as_string().c_str();
        return answer;
    }
    AreaAgent::Answer type(const std::string& text) {
        return call("input", "terminal.input",
                    fmt::format(R"("data":"{}")", base::encode_base64(std::string_view(text))));
    }
    AreaAgent::Answer resize(int columns, int rows) {
        return call("resize", "terminal.resize",
                    fmt::format(R"("columns":{},"rows":{})", columns, rows));
    }
    AreaAgent::Answer close() { return call("close", "terminal.close", ""); }

    struct Output {
        std::uint64_t cursor = 0;
        std::uint64_t next_cursor = 0;
        std::string bytes;
    };
    // One read at `cursor`, leaving the shell's own cursor where it was.
    Output read_at(std::uint64_t cursor) {
        const auto answer = call("read", "terminal.read", fmt::format(R"("cursor":{})", cursor));
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status != 200) return {};
        const auto output = payload_of(answer);
        const auto bytes = base::decode_base64(output.at("data").as_string());
        EXPECT_TRUE(bytes);
        return {output.at("cursor").to_number<std::uint64_t>(),
                output.at("next_cursor").to_number<std::uint64_t>(),
                bytes ? std::string(bytes->begin(), bytes->end()) : std::string()};
    }

    // Reads on from the cursor until the output holds `needle`, the shell ended or 15 s passed.
    std::string read_until(const std::string& needle) {
        std::string seen;
        (void)test_support::eventually(
            [&] {
                const auto answer =
                    call("read", "terminal.read", fmt::format(R"("cursor":{})", cursor_));
                if (answer.status != 200) {
                    ADD_FAILURE() << "read: " << answer.status << " " << answer.body;
                    return true;
                }
                const auto output = payload_of(answer);
                // Nothing lost.
                EXPECT_EQ(output.at("cursor").to_number<std::uint64_t>(), cursor_);
                cursor_ = output.at("next_cursor").to_number<std::uint64_t>();
                const auto bytes = base::decode_base64(output.at("data").as_string());
                if (!bytes) {
                    ADD_FAILURE() << "undecodable output";
                    return true;
                }
                seen.append(bytes->begin(), bytes->end());
                exited_ = output.at("exited").as_bool();
                return seen.find(needle) != std::string::npos || exited_;
            },
            15s);
        return seen;
    }

    // Runs `command` and returns its output up to the end mark.
    std::string run(const std::string& command) {
        const auto typed = type(command + "; echo END''MARK\n");
        EXPECT_EQ(typed.status, 200) << typed.body;
        auto seen = read_until("ENDMARK");
        EXPECT_NE(seen.find("ENDMARK"), std::string::npos) << seen;
        return seen;
    }

    bool exited() const { return exited_; }
    void skip_to(std::uint64_t cursor) { cursor_ = cursor; }

    AreaAgent::Answer call(const std::string& operation, const std::string& kind,
                           const std::string& members, bool with_session = true) {
        std::string payload = "{";
        if (with_session) payload += fmt::format(R"("session_id":"{}")", id_);
        if (!members.empty()) payload += (with_session ? "," : "") + members;
        if (user_) payload += fmt::format(R"(,"execution_user":"{}")", *user_);
        payload += "}";
        return agent_.post(prefix_ + "/" + operation, kind, payload);
    }

private:
    AreaAgent& agent_;
    std::string prefix_;
    std::optional<std::string> user_;
    std::string id_;
    std::uint64_t cursor_ = 0;
    bool exited_ = false;
};

bool add_user(const std::string& arguments) {
    return std::system(("useradd " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// A login user with a home under the work directory, one whose shell refuses logins and a
// system account with a real shell: all in the namespace's private /etc, with uids of this
// agent's own.
bool make_accounts(const fs::path& work) {
    fs::create_directory(work / "homes");
    const auto home = (work / "homes").string();
    return add_user(fmt::format("--create-home --home-dir {}/qvt_lena --shell /bin/bash qvt_lena",
                                home)) &&
           add_user("--no-create-home --shell /bin/false qvt_nologin") &&
           add_user("--system --no-create-home --shell /bin/bash qvt_service");
}

TEST(TerminalsEndToEnd, ADaemonShellIsTheAgentsAccountInsideItsSandbox) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent;
    ASSERT_TRUE(agent.started());
    const pid_t daemon = process_of(agent.agent_uid());
    ASSERT_GT(daemon, 0);

    Shell shell(agent, "/v1/terminal");
    const auto opened = shell.open(80, 24);
    ASSERT_EQ(opened.status, 200) << opened.body << agent.logs();
    const auto probe =
        shell.run(fmt::format("echo USER=$(id -un) FILES=$(ls -A {} | wc -l) WINDOW=$(stty size); "
                              "test -e /proc/{} && echo DAEMON-VISIBLE || echo DAEMON-HIDDEN; "
                              "/usr/bin/python3 -c 'import socket,sys\n"
                              "s=socket.socket(socket.AF_UNIX)\n"
                              "try:\n s.connect(sys.argv[1]); print(\"SOCKET-CONNECTED\")\n"
                              "except OSError: print(\"SOCKET-REFUSED\")' {}",
                              agent.state_dir().string(), daemon, kHelperSocket));
    EXPECT_NE(probe.find("USER=quorvane-agent FILES=0 WINDOW=24 80"), std::string::npos) << probe;
    EXPECT_NE(probe.find("DAEMON-HIDDEN"), std::string::npos) << probe;
    EXPECT_NE(probe.find("SOCKET-REFUSED"), std::string::npos) << probe;
    EXPECT_FALSE(fs::is_empty(agent.state_dir()));  // outside the sandbox it is as it was

    const auto resized = shell.resize(132, 40);
    ASSERT_EQ(resized.status, 200) << resized.body;
    const auto window = shell.run("echo WINDOW=$(stty size)");
    EXPECT_NE(window.find("WINDOW=40 132"), std::string::npos) << window;

    const auto sandbox = descendants(daemon);
    EXPECT_GE(sandbox.size(), 2U);  // bubblewrap and the shell at least
    const auto closed = shell.close();
    ASSERT_EQ(closed.status, 200) << closed.body;
    EXPECT_EQ(still_running(sandbox), std::vector<pid_t>{});
    EXPECT_EQ(shell.type("echo again\n").status, 404);
}

TEST(TerminalsEndToEnd, RootAndLoginUserShellsRunAndLeaveNothingBehind) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = make_accounts});
    ASSERT_TRUE(agent.started());
    const auto lena_home = agent.work() / "homes/qvt_lena";

    Shell root(agent, "/v1/root-terminal");
    const auto opened = root.open(80, 24);
    ASSERT_EQ(opened.status, 200) << opened.body << agent.logs();
    Shell lena(agent, "/v1/terminal", "qvt_lena");
    const auto lena_opened = lena.open(100, 30);
    ASSERT_EQ(lena_opened.status, 200) << lena_opened.body << agent.logs();

    const auto as_root = root.run("echo ID=$(id -u) WINDOW=$(stty size)");
    EXPECT_NE(as_root.find("ID=0 WINDOW=24 80"), std::string::npos) << as_root;
    const auto as_lena = lena.run("echo ID=$(id -un) AT=$(pwd) HOME=$HOME WINDOW=$(stty size)");
    EXPECT_NE(
        as_lena.find(fmt::format("ID=qvt_lena AT={0} HOME={0} WINDOW=30 100", lena_home.string())),
        std::string::npos)
        << as_lena;

    // More output than the window keeps, none of it read yet: a read from the start begins at
    // the window's base, 524,288 bytes before the end, and the window reads back whole in
    // 49,152-byte pieces through the helper's frames.
    ASSERT_EQ(root.type("head -c 600000 /dev/zero | tr '\\0' a; echo; echo END''MARK\n").status,
              200);
    std::uint64_t end = 0;
    // The end once the shell is quiet: the mark and root's prompt after it are the last output,
    // and nothing came between the two reads (output still arriving would move the window).
    (void)test_support::eventually(
        [&] {
            end = root.read_at(1'000'000'000).next_cursor;
            if (end <= 600'000) return false;
            const auto tail = root.read_at(end - 256);
            const auto mark = tail.bytes.find("ENDMARK");
            return tail.next_cursor == end && mark != std::string::npos &&
                   tail.bytes.find("# ", mark) != std::string::npos;
        },
        15s);
    ASSERT_GT(end, 600'000U);
    std::string window;
    auto piece = root.read_at(0);
    EXPECT_EQ(piece.cursor, end - 524'288);
    EXPECT_EQ(piece.bytes.size(), 49'152U);
    while (!piece.bytes.empty()) {
        window += piece.bytes;
        piece = root.read_at(piece.next_cursor);
    }
    EXPECT_EQ(window.size(), 524'288U);
    // Nothing lost or repeated inside: the kept start is all the program's output.
    const auto last_a = window.find_last_of('a');
    EXPECT_EQ(window.substr(0, last_a + 1).find_first_not_of('a'), std::string::npos);
    EXPECT_GT(last_a, 500'000U);
    root.skip_to(end);

    ASSERT_EQ(root.resize(90, 20).status, 200);
    const auto resized = root.run("echo WINDOW=$(stty size)");
    EXPECT_NE(resized.find("WINDOW=20 90"), std::string::npos) << resized;

    const auto helper = process_of(0);
    ASSERT_GT(helper, 0);
    // The login user's shell is busy with a foreground program when it is closed.
    ASSERT_EQ(lena.type("sleep 1000\n").status, 200);
    std::vector<pid_t> shells;  // both shells, runuser and the foreground program
    (void)test_support::eventually(
        [&] {
            shells = descendants(helper);
            return std::any_of(shells.begin(), shells.end(),
                               [](pid_t pid) { return comm_of(pid) == "sleep"; });
        },
        10s);
    ASSERT_TRUE(std::any_of(shells.begin(), shells.end(),
                            [](pid_t pid) { return comm_of(pid) == "sleep"; }));
    EXPECT_GE(shells.size(), 4U);

    const auto lena_closed = lena.close();
    ASSERT_EQ(lena_closed.status, 200) << lena_closed.body;
    const auto root_closed = root.close();
    ASSERT_EQ(root_closed.status, 200) << root_closed.body;
    EXPECT_EQ(still_running(shells), std::vector<pid_t>{});
    EXPECT_EQ(root.close().status, 404);

    // The root family takes no execution user; a user the helper refuses gets no shell.
    Shell root_as_lena(agent, "/v1/root-terminal", "qvt_lena");
    const auto mixed = root_as_lena.open(80, 24);
    EXPECT_EQ(mixed.status, 400) << mixed.body;
    EXPECT_NE(mixed.body.find("terminal.execution_user"), std::string::npos) << mixed.body;
    Shell nologin(agent, "/v1/terminal", "qvt_nologin");
    const auto refused = nologin.open(80, 24);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("invalid_file_operation"), std::string::npos) << refused.body;
    const auto helper_now = process_of(0);
    if (helper_now > 0) {
        EXPECT_EQ(settled_descendants(helper_now), std::vector<pid_t>{});
    }
}

TEST(UsersResolveEndToEnd, AnswersLoginUsersAndRefusesTheRest) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {}, .extra_config = {}, .in_namespace = make_accounts});
    ASSERT_TRUE(agent.started());

    const auto lena = agent.post("/v1/users/resolve", "user.resolve", R"({"username":"qvt_lena"})");
    ASSERT_EQ(lena.status, 200) << lena.body << agent.logs();
    const auto record = payload_of(lena);
    const auto passwd = test_support::read_file(agent.work() / "etc/passwd");
    const auto line = passwd.find("\nqvt_lena:x:");
    ASSERT_NE(line, std::string::npos);
    std::istringstream fields(passwd.substr(line + 1, passwd.find('\n', line + 1) - line - 1));
    std::vector<std::string> field;
    for (std::string f; std::getline(fields, f, ':');) field.push_back(f);
    ASSERT_EQ(field.size(), 7U);
    EXPECT_EQ(record.at("username"), "qvt_lena");
    EXPECT_EQ(record.at("uid"), std::stoul(field[2]));
    EXPECT_EQ(record.at("gid"), std::stoul(field[3]));
    EXPECT_EQ(record.at("home_directory"), json::value((agent.work() / "homes/qvt_lena").string()));
    EXPECT_EQ(record.at("shell"), "/bin/bash");

    const struct {
        const char* username;
        int status;
        const char* code;
    } refused[] = {
        {"root", 400, "invalid_file_operation"},         // below UID_MIN
        {"qvt_service", 400, "invalid_file_operation"},  // a system account with a shell
        {"qvt_nologin", 400, "invalid_file_operation"},  // a shell that refuses logins
        {"qvt_nobody_here", 404, "root_terminal_not_found"},
        {"Qvt_Lena", 400, "invalid_request"},  // the name rule, before the helper
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.username);
        const auto answer = agent.post("/v1/users/resolve", "user.resolve",
                                       fmt::format(R"({{"username":"{}"}})", c.username));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_NE(answer.body.find(c.code), std::string::npos) << answer.body;
    }
}

TEST(TerminalsEndToEnd, EachFamilyNeedsItsCapabilities) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"terminal.pty"}, .extra_config = {}, .in_namespace = make_accounts});
    ASSERT_TRUE(agent.started());
    const pid_t daemon = process_of(agent.agent_uid());
    ASSERT_GT(daemon, 0);

    Shell root(agent, "/v1/root-terminal");
    EXPECT_EQ(root.open(80, 24).status, 403);
    Shell lena(agent, "/v1/terminal", "qvt_lena");
    EXPECT_EQ(lena.open(80, 24).status, 403);  // a login user's shell needs user.context too
    EXPECT_EQ(agent.post("/v1/users/resolve", "user.resolve", R"({"username":"qvt_lena"})").status,
              403);
    // Refused requests started nothing on either side.
    EXPECT_EQ(settled_descendants(daemon), std::vector<pid_t>{});
    if (const pid_t helper = process_of(0); helper > 0) {
        EXPECT_EQ(settled_descendants(helper), std::vector<pid_t>{});
    }

    // What the capability covers still works, and its session belongs to this client's family.
    Shell shell(agent, "/v1/terminal");
    ASSERT_EQ(shell.open(80, 24).status, 200) << agent.logs();
    const auto seen = shell.run("echo ID=$(id -un)");
    EXPECT_NE(seen.find("ID=quorvane-agent"), std::string::npos) << seen;

    // A shell that exits: its output stays readable, input fails, close still ends the session.
    ASSERT_EQ(shell.type("echo BYE; exit\n").status, 200);
    const auto last = shell.read_until("never printed");
    EXPECT_TRUE(shell.exited()) << last;
    EXPECT_NE(last.find("BYE"), std::string::npos) << last;
    EXPECT_EQ(shell.type("echo late\n").status, 500);
    EXPECT_EQ(shell.close().status, 200);
    EXPECT_EQ(shell.close().status, 404);
    EXPECT_EQ(settled_descendants(daemon), std::vector<pid_t>{});
}

// What `argv` (an absolute program path first) writes to its standard output, run to its end.
std::string output_of(const std::vector<std::string>& argv) {
    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    std::string out;
    std::array<char, 4096> chunk{};
    for (ssize_t n = 0; (n = ::read(pipe[0], chunk.data(), chunk.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return out;
}

bool bind(const fs::path& from, const fs::path& to) {
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// The state directory's owner (the agent's account), read in the namespace before the agent
// starts; and a copy of its credentials.json outside it, readable by all, for the probe to
// compare with.
bool state_owner(const fs::path& work, uid_t& uid, gid_t& gid) {
    struct stat owner {};
    if (::stat((work / "state").c_str(), &owner) != 0) return false;
    uid = owner.st_uid;
    gid = owner.st_gid;
    std::error_code failed;
    fs::copy_file(work / "state" / "credentials.json", work / "expected", failed);
    return !failed && ::chmod((work / "expected").c_str(), 0644) == 0;
}

// A process of the agent's account that no sandbox holds, as a program the daemon runs is:
// through a procfs of this PID namespace, its /proc/<pid>/root leads into the whole tree.
pid_t start_sleeper(uid_t uid, gid_t gid) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(120);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // after the change of account, which clears it
    ::execl("/bin/sleep", "sleep", "3600", static_cast<char*>(nullptr));
    ::_exit(127);
}

// In the agent's namespace: a bind mount of the state directory, one of its credentials.json
// alone, an overlay whose lower layer is the state directory's parent, and a second procfs.
bool make_other_ways(const fs::path& work) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!state_owner(work, uid, gid)) return false;
    for (const char* name : {"alias", "merged", "overlay-empty", "proc2"}) {
        fs::create_directory(work / name);
    }
    test_support::write_file(work / "single", "");
    const auto lower =
        fmt::format("lowerdir={}:{}", work.string(), (work / "overlay-empty").string());
    if (!bind(work / "state", work / "alias") ||
        !bind(work / "state" / "credentials.json", work / "single") ||
        ::mount("tmpfs", (work / "overlay-empty").c_str(), "tmpfs", 0, nullptr) != 0 ||
        ::mount("overlay", (work / "merged").c_str(), "overlay", MS_RDONLY, lower.c_str()) != 0 ||
        ::mount("proc", (work / "proc2").c_str(), "proc", 0, nullptr) != 0) {
        return false;
    }
    const pid_t sleeper = start_sleeper(uid, gid);
    test_support::write_file(work / "sleeper.pid", std::to_string(sleeper));
    return sleeper > 0;
}

constexpr char kMkfs[] = "/usr/sbin/mkfs.ext4";

// In the agent's namespace: the state directory moves onto an ext4 disk of its own (a loop
// device over a file), bound to its usual path, and the disk is mounted a second time.
bool make_second_disk_mount(const fs::path& work) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!state_owner(work, uid, gid)) return false;
    const auto image = work / "disk.img";
    test_support::write_file(image, "");
    fs::resize_file(image, std::uintmax_t{16} << 20);
    fs::create_directory(work / "disk1");
    fs::create_directory(work / "disk2");
    if (test_support::run_quietly({kMkfs, "-q", image.string()}) != 0 ||
        test_support::run_quietly(
            {"/usr/bin/mount", "-o", "loop", image.string(), (work / "disk1").string()}) != 0) {
        return false;
    }
    // The same device again, so the same file system: another loop device over the file
    // would be a second one.
    struct stat disk {};
    if (::stat((work / "disk1").c_str(), &disk) != 0 || major(disk.st_dev) != 7) return false;
    const auto device = fmt::format("/dev/loop{}", minor(disk.st_dev));
    return ::mount(device.c_str(), (work / "disk2").c_str(), "ext4", 0, nullptr) == 0 &&
           test_support::run_quietly(
               {"/bin/cp", "-a", (work / "state").string(), (work / "disk1").string()}) == 0 &&
           bind(work / "disk1" / "state", work / "state");
}

// A way into the state directory that its path does not name: a shell condition that holds
// when the way is open.
struct Way {
    std::string name;  // one word
    std::string open;
    // Whether it is open to a process of the agent's account outside the sandbox.
    bool open_outside = true;
};

// Whether credentials.json is read at `file`, compared with the copy the namespace made.
std::string reads_credentials(const fs::path& file, const fs::path& work) {
    return fmt::format("cmp -s '{}' '{}'", file.string(), (work / "expected").string());
}

// For each way, "LEAK name" when it is open, else "SAFE name" (the marks are split in the
// command, so that its echo on the terminal does not match).
std::string probe_of(const std::vector<Way>& ways) {
    std::string script;
    for (const auto& way : ways) {
        if (!script.empty()) script += "; ";
        script += fmt::format("{{ {} && echo 'LE''AK {}' || echo 'SA''FE {}'; }}", way.open,
                              way.name, way.name);
    }
    return script;
}

// The ways as a process of the agent's account in the daemon's mount namespace finds them (the
// attacker's move outside the sandbox), and as the daemon's shell does: none open.
void expect_ways_closed(AreaAgent& agent, const std::vector<Way>& ways) {
    const pid_t daemon = process_of(agent.agent_uid());
    ASSERT_GT(daemon, 0);
    const auto probe = probe_of(ways);
    const auto outside = output_of({"/usr/bin/nsenter", "-t", std::to_string(daemon), "-m", "-S",
                                    std::to_string(agent.agent_uid()), "-G",
                                    std::to_string(agent.agent_gid()), "/bin/sh", "-c", probe});
    Shell shell(agent, "/v1/terminal");
    const auto opened = shell.open(80, 24);
    ASSERT_EQ(opened.status, 200) << opened.body << agent.logs();
    const auto inside = shell.run(probe);
    std::string unlike_outside;
    std::string open_inside;
    for (const auto& way : ways) {
        const auto want = fmt::format("{} {}\n", way.open_outside ? "LEAK" : "SAFE", way.name);
        if (outside.find(want) == std::string::npos) unlike_outside += way.name + " ";
        if (inside.find(fmt::format("SAFE {}\r\n", way.name)) == std::string::npos) {
            open_inside += way.name + " ";
        }
    }
    EXPECT_EQ(unlike_outside, "") << outside;
    EXPECT_EQ(open_inside, "") << inside;
    EXPECT_EQ(shell.close().status, 200);
    // Outside the sandbox it is as it was.
    EXPECT_EQ(test_support::read_file(agent.state_dir() / "credentials.json"),
              test_support::read_file(agent.work() / "expected"));
}

TEST(TerminalsEndToEnd, ADaemonShellReachesTheStateDirectoryThroughNoOtherMount) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"terminal.pty"}, .extra_config = {}, .in_namespace = make_other_ways});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    const auto proc2 = work / "proc2";
    const auto sleeper = test_support::read_file(work / "sleeper.pid");
    const auto daemon = std::to_string(process_of(agent.agent_uid()));
    const auto state_below = agent.state_dir().relative_path();
    const auto through_root = [&](const std::string& pid) {
        return reads_credentials(proc2 / pid / "root" / state_below / "credentials.json", work);
    };
    expect_ways_closed(
        agent,
        {
            {"own-path", reads_credentials(agent.state_dir() / "credentials.json", work)},
            {"bind-alias", reads_credentials(work / "alias" / "credentials.json", work)},
            {"file-alone", reads_credentials(work / "single", work)},
            {"overlay-on-parent",
             reads_credentials(work / "merged" / "state" / "credentials.json", work)},
            // The second procfs is covered whole: it lists no process. (Its /proc/<pid>/root
            // links are closed to the shell's user namespace anyway.)
            {"procfs-listing", fmt::format("test -e '{}'", (proc2 / sleeper / "cmdline").string())},
            {"procfs-root", through_root(sleeper)},
            // The daemon is not dumpable: its own entry is closed to its account even outside.
            {"procfs-daemon", through_root(daemon), false},
        });
}

TEST(TerminalsEndToEnd, ADaemonShellReachesTheStateDirectoryThroughNoOtherMountOfItsDisk) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (!fs::exists("/dev/loop-control") || !fs::exists(kMkfs)) {
        GTEST_SKIP() << "no loop devices or no mkfs.ext4 here";
    }
    AreaAgent agent({.capabilities = {"terminal.pty"},
                     .extra_config = {},
                     .in_namespace = make_second_disk_mount});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    expect_ways_closed(
        agent,
        {
            {"own-path", reads_credentials(agent.state_dir() / "credentials.json", work)},
            {"first-mount", reads_credentials(work / "disk1" / "state" / "credentials.json", work)},
            {"second-mount",
             reads_credentials(work / "disk2" / "state" / "credentials.json", work)},
        });
}

// In the agent's namespace, its tree made shared first, as a systemd host's is (each mount a
// peer of the copies made from it): a directory for each bind the test makes later, and an
// ordinary file readable by all.
bool make_shared_tree(const fs::path& work) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!state_owner(work, uid, gid)) return false;
    for (const char* name : {"later", "plain", "later-plain"}) fs::create_directory(work / name);
    test_support::write_file(work / "plain" / "note", "an ordinary line\n");
    return ::chmod((work / "plain" / "note").c_str(), 0644) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_SHARED, nullptr) == 0;
}

// The secret credentials.json keeps for the test's client, from the namespace's copy.
std::string stored_secret(const fs::path& work) {
    const auto stored = json::parse(test_support::read_file(work / "expected"));
    for (const auto& record : stored.as_array()) {
        return std::string(record.at("secret").as_string());
    }
    return {};
}

// A mount made after a shell started does not reach it, though the tree is shared: a bind of the
// state directory made meanwhile at a new path, which a process of the agent's account outside
// the sandbox reads, is not in the open shell, nor is a bind of an ordinary directory; the
// next shell has both, and the state directory's covered.
TEST(TerminalsEndToEnd, AnOpenDaemonShellSeesNoMountMadeAfterItStarted) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"terminal.pty"}, .extra_config = {}, .in_namespace = make_shared_tree});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    const auto secret = stored_secret(work);
    ASSERT_GE(secret.size(), 40U);
    const pid_t daemon = process_of(agent.agent_uid());
    ASSERT_GT(daemon, 0);
    const auto note = (work / "plain" / "note").string();
    const auto later_note = (work / "later-plain" / "note").string();
    const auto later_credentials = (work / "later" / "credentials.json").string();

    Shell open_before(agent, "/v1/terminal");
    const auto opened = open_before.open(80, 24);
    ASSERT_EQ(opened.status, 200) << opened.body << agent.logs();
    EXPECT_NE(open_before.run("cat " + note).find("an ordinary line"), std::string::npos);

    // From outside, in the agent's namespace.
    const auto in_agent_namespace = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/nsenter", "-t", std::to_string(daemon), "-m"});
        return argv;
    };
    ASSERT_EQ(
        test_support::run_quietly(in_agent_namespace(
            {"/usr/bin/mount", "--bind", (work / "state").string(), (work / "later").string()})),
        0);
    ASSERT_EQ(test_support::run_quietly(
                  in_agent_namespace({"/usr/bin/mount", "--bind", (work / "plain").string(),
                                      (work / "later-plain").string()})),
              0);
    // The attacker's move: the bind is open to the agent's account outside the sandbox.
    const auto outside = output_of(
        in_agent_namespace({"-S", std::to_string(agent.agent_uid()), "-G",
                            std::to_string(agent.agent_gid()), "/bin/cat", later_credentials}));
    EXPECT_NE(outside.find(secret), std::string::npos) << outside;

    const auto before =
        open_before.run(fmt::format("cat {} {} {}", later_credentials, later_note, note));
    EXPECT_EQ(before.find(secret), std::string::npos) << before;
    EXPECT_NE(before.find("an ordinary line"), std::string::npos) << before;
    EXPECT_NE(before.find(later_note + ": No such file or directory"), std::string::npos) << before;

    Shell opened_after(agent, "/v1/terminal");
    ASSERT_EQ(opened_after.open(80, 24).status, 200);
    const auto after = opened_after.run(fmt::format("cat {} {}", later_credentials, later_note));
    EXPECT_EQ(after.find(secret), std::string::npos) << after;
    EXPECT_NE(after.find("an ordinary line"), std::string::npos) << after;
    EXPECT_EQ(open_before.close().status, 200);
    EXPECT_EQ(opened_after.close().status, 200);
}

// The ordinary file on a mount of its own, which every shell still reads: a way "open" when it is
// not read.
Way ordinary_unread(const fs::path& work) {
    return {"ordinary-unread",
            fmt::format("! grep -qx ordinary '{}'", (work / "plain" / "ordinary").string()), false};
}

TEST(TerminalsEndToEnd, ADaemonShellReachesNoOverlayWhoseLayersItCannotConfirm) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent(
        {.capabilities = {"terminal.pty"}, .extra_config = {}, .in_namespace = make_overlay_ways});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    const auto through = [&](const char* overlay) {
        return reads_credentials(work / overlay / "state" / "credentials.json", work);
    };
    expect_ways_closed(agent, {
                                  {"own-path", through("")},
                                  {"file-alone", reads_credentials(work / "single", work)},
                                  {"overlay-on-parent", through("merged-parent")},
                                  {"lower-behind-0700", through("merged-hidden")},
                                  {"lower-mounted-over", through("merged-over")},
                                  {"lower-gone", through("merged-gone")},
                                  ordinary_unread(work),
                              });
}

// An overlay is judged by what it shows: each of these shows the state directory, though the
// name of its lower layer leads to an empty directory now or stands nowhere.
TEST(TerminalsEndToEnd, ADaemonShellReachesNoOverlayShowingTheStateDirectoryWhateverItsNames) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {"terminal.pty"},
                     .extra_config = {},
                     .in_namespace = make_retargeted_ways});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    const auto through = [&](const char* overlay) {
        return reads_credentials(work / overlay / "state" / "credentials.json", work);
    };
    expect_ways_closed(agent, {
                                  {"image-lower-gone", through("merged-image")},
                                  {"bind-unmounted", through("merged-unbound")},
                                  {"bind-moved", through("merged-moved")},
                                  {"link-retargeted", through("merged-linked")},
                                  {"the-moved-bind", through("moved-lower")},
                                  ordinary_unread(work),
                              });
}

// An image-based system's /usr, a read-only overlay whose lower layer no name leads to, shows
// no place of the state directory: a daemon shell opens and runs its programs, the state
// directory covered.
TEST(TerminalsEndToEnd, ADaemonShellRunsOnAnImageBasedUsr) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    for (const auto shape :
         {ImageShape::LowerGone, ImageShape::LowerIn0000, ImageShape::LowerdirPlus}) {
        SCOPED_TRACE(static_cast<int>(shape));
        AreaAgent agent({.capabilities = {"terminal.pty"},
                         .extra_config = {},
                         .in_namespace = [shape](const fs::path& work) {
                             return make_image_usr(work, shape);
                         }});
        ASSERT_TRUE(agent.started());
        const auto work = agent.work();
        expect_ways_closed(
            agent,
            {
                {"own-path", reads_credentials(agent.state_dir() / "credentials.json", work)},
                {"id-fails", fmt::format("! /usr/bin/id -u | grep -qx {}", agent.agent_uid()),
                 false},
                ordinary_unread(work),
            });
    }
}

// A snapshot is judged by what it holds at the state directory's place, whatever became of its
// chain of sources: one whose source was deleted, one whose source lies behind a directory of
// mode 0700, and, at the next shell's start, one made while the agent ran.
TEST(TerminalsEndToEnd, ADaemonShellReachesNoSnapshotOfTheStateDirectorysSubvolume) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    if (auto why = btrfs_unavailable()) GTEST_SKIP() << *why;
    AreaAgent agent({.capabilities = {"terminal.pty"},
                     .extra_config = {},
                     .in_namespace = put_state_on_btrfs_with_broken_chains});
    ASSERT_TRUE(agent.started());
    const auto work = agent.work();
    const auto copy = [&](const char* subvolume) {
        return reads_credentials(work / "btrfs" / subvolume / "state" / "credentials.json", work);
    };
    expect_ways_closed(
        agent, {
                   {"own-path", reads_credentials(agent.state_dir() / "credentials.json", work)},
                   {"the-subvolume", copy("vol")},
                   {"the-snapshot", copy("snap")},
                   {"source-deleted", copy("orphan")},
                   {"source-behind-0700", copy("behind-hidden")},
                   ordinary_unread(work),
               });
    ASSERT_TRUE(snapshot_later(work, process_of(agent.agent_uid())));
    expect_ways_closed(agent, {
                                  {"made-later", copy("late-source")},
                                  {"of-one-made-later", copy("late")},
                                  ordinary_unread(work),
                              });
}

}  // namespace
}  // namespace quorvane::daemon_test
