/*
 * Sets up the agent and its root helper for a test, each under its own account, in a private mount
 * namespace. AreaAgent::start prepares the work directory, the config and a stored client, then
 * forks a holder process that makes the namespace, owns the helper's listening socket and
 * supervises both programs. Only a pipe ties the test to the holder: closing its write end stops
 * everything. Requests go from the test over loopback, signed with the key of the client stored
 * before the start, and come back as an Answer or as nothing when the exchange failed.
 */
#include "area_agent.hpp"

#include "core/base/uuid.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/pairing/handlers.hpp"

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "agent_process.hpp"
#include "isolated_network.hpp"
#include "support/eventually.hpp"
#include "support/https_test_client.hpp"
#include "support/private_etc.hpp"
#include "support/stored_client.hpp"

extern char** environ;

namespace quorvane::daemon_test {
namespace {

constexpr const char* kHelperSocket = "/run/quorvane-linux-agent-root.sock";

// The first id from 61000 on that names neither an account nor a group here.
std::pair<uid_t, gid_t> free_ids() {
    for (unsigned id = 61000; id < 65000; ++id) {
        // Both lookups must fail because one number serves as user and group: if 61000 is taken
        // only by a group, 61001 is tried next.
        if (::getpwuid(id) == nullptr && ::getgrgid(id) == nullptr) return {id, id};
    }
    return {61999, 61999};
}

// What the holder and its children do between fork and exec: plain system calls only, and a
// failure ends the process with a status of its own.
[[noreturn]] void fail(int status) {
    ::_exit(status);
}

// Takes a full path, as execv does not search PATH. Returns the exit status, 127 if the program
// could not be executed, or 128 if a signal ended it.
int run_and_wait(const std::vector<std::string>& argv) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        fail(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Appending lets a restarted helper or agent continue the same log, and keeps standard output and
// standard error from overwriting each other.
int open_log(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// What to execute and where its output goes. `env` is borrowed and must be set, since
// change_environment reads it without a check.
struct Spawn {
    std::filesystem::path binary;
    std::filesystem::path config;
    std::filesystem::path log;
    const EnvChanges* env = nullptr;
};

void change_environment(const Spawn& s) {
    for (const auto& [name, value] : *s.env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

// The helper as systemd starts it: the listening socket as descriptor 3, LISTEN_FDS and
// LISTEN_PID naming it.
pid_t spawn_helper(const Spawn& s, int listener) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Both files are opened and copied to 0, 1 and 2 before descriptor 3 is filled, as either may
    // have landed on 3 itself.
    const int log = open_log(s.log);
    const int null = ::open("/dev/null", O_RDONLY);
    if (log < 0 || null < 0) fail(120);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    // Copying a descriptor onto itself would leave its close-on-exec flag set and the helper
    // without a socket, so here the flag is cleared instead; a real dup2 gives a copy without the
    // flag.
    if (listener == 3) {
        ::fcntl(3, F_SETFD, 0);
    } else if (::dup2(listener, 3) != 3) {
        fail(121);
    }
    ::close_range(4, ~0U, 0);
    // Taken in the child, because LISTEN_PID must name the process that will be the helper, and
    // exec keeps the pid.
    const std::string pid = std::to_string(::getpid());
    // Applied before the two LISTEN variables, so a test's changes cannot displace them.
    change_environment(s);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", pid.c_str(), 1);
    ::execl(s.binary.c_str(), s.binary.c_str(), "--config", s.config.c_str(), "root-helper",
            static_cast<char*>(nullptr));
    fail(127);
}

pid_t spawn_agent(const Spawn& s, uid_t uid, gid_t gid) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    // Opened while still root: the work directory belongs to root, and the agent's account may not
    // create files there.
    const int log = open_log(s.log);
    const int null = ::open("/dev/null", O_RDONLY);
    if (log < 0 || null < 0) fail(120);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close_range(3, ~0U, 0);
    // The user changes last, since giving up root also gives up the right to change groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) fail(122);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // after the change of account, which clears it
    ::setenv("HOME", "/", 1);
    ::setenv("USER", "quorvane-agent", 1);
    // Applied after HOME and USER, so a test can override or remove them.
    change_environment(s);
    ::execl(s.binary.c_str(), s.binary.c_str(), "--config", s.config.c_str(), "run",
            static_cast<char*>(nullptr));
    fail(127);
}

// Stops and reaps a child of the holder; a pid of -1, as for a helper that has already been
// reaped, is ignored.
void end_child(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Five seconds for a clean stop.
    if (test_support::eventually([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; },
                                 std::chrono::seconds(5))) {
        return;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The descriptor becomes readable when the process ends, which lets one poll watch processes, the
// socket and the pipe together.
int pidfd_of(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Everything the holder needs, gathered before the fork. The pointers lead into the options of the
// AreaAgent being started, which the holder reads in its own copy of memory.
struct HolderSetup {
    std::filesystem::path work;
    Spawn helper;
    Spawn agent;
    uid_t uid;
    gid_t gid;
    const std::function<bool(const std::filesystem::path&)>* in_namespace;
    bool restart_agent;
};

// The namespace's first process: makes the namespace, starts the helper and the agent, starts
// the helper again when a connection waits after it ended by itself (as socket activation
// does), and ends both once the test closes `hold`.
[[noreturn]] void hold_namespace(const HolderSetup& s, int hold) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::unshare(CLONE_NEWNS) != 0) fail(100);
    // Many systems share mount changes between namespaces; without this, the mounts below could
    // show up on the machine itself.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(101);
    // The copy lies in the work directory, so the test can read it from outside the namespace, as
    // the accounts tests do with etc/shadow and etc/group.
    const auto etc = s.work / "etc";
    if (run_and_wait({"/bin/cp", "-a", "/etc", etc.string()}) != 0) fail(102);
    // In place of the machine's own quorvane-agent, where the agent is installed.
    if (!test_support::set_account_line(
            etc / "passwd", "quorvane-agent",
            fmt::format("quorvane-agent:x:{}:{}:Quorvane agent:/:/usr/sbin/nologin", s.uid,
                        s.gid)) ||
        !test_support::set_account_line(etc / "group", "quorvane-agent",
                                        fmt::format("quorvane-agent:x:{}:", s.gid))) {
        fail(103);
    }
    if (!test_support::use_own_account_ids(etc)) fail(103);
    // The whole directory is mounted, not single files, so that account tools can create lock
    // files and rename new versions into place.
    if (::mount(etc.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0) fail(104);
    // An empty /run hides the machine's own, so the socket bound below cannot collide with that of
    // an installed helper.
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) fail(105);
    // The test's hook runs after the mounts and before either program starts: its useradd, for
    // instance, changes the private /etc, and the agent sees the result from the beginning.
    if (s.in_namespace != nullptr && *s.in_namespace && !(*s.in_namespace)(s.work)) fail(106);

    // The holder owns the socket and keeps it open across helper restarts, so connections queue
    // while no helper runs. Mode 0660 with the agent's group is what lets the agent connect.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kHelperSocket, sizeof(address.sun_path) - 1);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 64) != 0 || ::chown(kHelperSocket, 0, s.gid) != 0 ||
        ::chmod(kHelperSocket, 0660) != 0) {
        fail(107);
    }

    pid_t helper = spawn_helper(s.helper, listener);
    int helper_exit = pidfd_of(helper);
    pid_t agent = spawn_agent(s.agent, s.uid, s.gid);
    int agent_exit = pidfd_of(agent);
    for (;;) {
        std::array<pollfd, 3> fds{};
        fds[0] = {hold, POLLIN, 0};
        // The socket is watched only while no helper runs. With one running, a waiting connection
        // is the helper's to accept and must not start a second.
        fds[1] = helper > 0 ? pollfd{helper_exit, POLLIN, 0} : pollfd{listener, POLLIN, 0};
        // Without restart_agent the slot is -1, which poll ignores; an agent that has ended then
        // stays unreaped until end_child.
        fds[2] = {s.restart_agent ? agent_exit : -1, POLLIN, 0};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;  // the test is done (or gone)
        if (fds[2].revents != 0) {
            ::waitpid(agent, nullptr, 0);
            ::close(agent_exit);
            agent = spawn_agent(s.agent, s.uid, s.gid);
            agent_exit = pidfd_of(agent);
        }
        if (fds[1].revents == 0) continue;
        // The helper has ended: reap it and let the next round watch the socket. A connection
        // already queued makes that poll return at once.
        if (helper > 0) {
            ::waitpid(helper, nullptr, 0);
            ::close(helper_exit);
            helper = -1;
        } else {
            helper = spawn_helper(s.helper, listener);
            helper_exit = pidfd_of(helper);
        }
    }
    // The agent stops first, so the helper's process is not taken away while the agent is still
    // shutting down.
    end_child(agent);
    end_child(helper);
    ::_exit(0);
}

// True once something accepts connections on the port; false after 30 seconds or as soon as the
// holder has ended.
bool wait_for_listener(std::uint16_t port, pid_t holder) {
    bool ended = false;
    const bool listening = test_support::eventually(
        [&] {
            if (test_support::try_loopback_connect(port) == 0) return true;
            // A failed setup step ends the holder, so the wait stops here instead of running to
            // its limit. The check also reaps the holder.
            ended = ::waitpid(holder, nullptr, WNOHANG) == holder;
            return ended;
        },
        std::chrono::seconds(30));
    return listening && !ended;
}

// Wraps a payload in the members the requests share, with a fresh message id and the current time.
// `kind` and `payload_json` go in unescaped, so the payload must already be valid JSON. Doubled
// braces are literal ones to fmt.
std::string envelope(const std::string& kind, const std::string& payload_json) {
    return fmt::format(
        R"({{"protocol_version":1,"message_id":"{}","sent_at":"{}","kind":"{}","payload":{}}})",
        base::Uuid::new_v4().to_string(), base::format_rfc3339(base::DateTime::now()), kind,
        payload_json);
}

// The root is changed separately because the iterator yields only what lies below it. lchown
// changes a link itself and not its target.
void chown_tree(const std::filesystem::path& root, uid_t uid, gid_t gid) {
    ::lchown(root.c_str(), uid, gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ::lchown(entry.path().c_str(), uid, gid);
    }
}

}  // namespace

std::optional<std::string> AreaAgent::unavailable() {
    if (::geteuid() != 0)
        return "needs root: the helper runs as root, the agent as another account";
    if (!network_isolated()) {
        return "no network namespace of its own: a serving agent would advertise itself on this "
               "machine's network";
    }
    return std::nullopt;
}

// The ids are chosen before start, which gives them to the state directory and to the account
// lines in the private /etc.
AreaAgent::AreaAgent(AreaAgentOptions options) : signer_(test_support::RequestSigner::random()) {
    std::tie(agent_uid_, agent_gid_) = free_ids();
    started_ = start(options);
    if (!started_) ADD_FAILURE() << "the agent and its helper did not start\n" << logs();
}

bool AreaAgent::start(const AreaAgentOptions& options) {
    namespace fs = std::filesystem;
    const fs::path work = dir_.path();
    // The agent's account must pass through this directory to reach its binary, config and state.
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(work / "bin");
    const fs::path binary = work / "bin" / "quorvane-linux-agent";
    std::error_code linked;
    // A hard link saves copying the binary but cannot cross file systems; then it is copied.
    fs::create_hard_link(QUORVANE_AGENT_BINARY, binary, linked);
    if (linked) fs::copy_file(QUORVANE_AGENT_BINARY, binary);
    fs::permissions(binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);

    PortHolder port;
    port_ = port.port();
    port.release();  // the agent takes it next
    // The file is made readable for others below, because the agent reads it under its own
    // account.
    const fs::path config = write_agent_config(
        work, fmt::format("transport_mode = \"local_only\"\nbind_address = \"127.0.0.1\"\n"
                          "port = {}\n{}",
                          port_, options.extra_config));
    ::chmod(config.c_str(), 0644);

    fs::create_directories(state_dir());
    fs::permissions(state_dir(), fs::perms::owner_all);
    std::vector<std::string> capabilities = options.capabilities;
    // An empty list means every available capability, so a test names some only to restrict the
    // client.
    if (capabilities.empty()) {
        for (auto c : pairing::kAvailableCapabilities) capabilities.emplace_back(c);
    }
    // Written as root and handed over afterwards: the chown has to come last, or the files created
    // here would stay root's in a directory only the agent should own.
    test_support::store_client(credentials::CredentialStore(state_dir()), signer_, capabilities);
    chown_tree(state_dir(), agent_uid_, agent_gid_);

    const HolderSetup setup{.work = work,
                            .helper = {binary, config, work / "helper.log", &options.helper_env},
                            .agent = {binary, config, work / "agent.log", &options.agent_env},
                            .uid = agent_uid_,
                            .gid = agent_gid_,
                            .in_namespace = &options.in_namespace,
                            .restart_agent = options.restart_agent};
    // Nothing is ever written to this pipe. The holder sees a hangup when the write end closes,
    // which also happens if the test process dies.
    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC) != 0) return false;
    holder_ = ::fork();
    if (holder_ == 0) {
        ::close(pipe[1]);
        // Does not return, so the child never runs on into the test's code.
        hold_namespace(setup, pipe[0]);
    }
    ::close(pipe[0]);
    hold_ = pipe[1];
    if (holder_ < 0) return false;
    return wait_for_listener(port_, holder_);
}

// Waits until the agent answers a signed heartbeat and not merely accepts connections, which
// matters after a restart. It gives up early when the wait for a listener fails.
bool AreaAgent::serving() {
    bool listening = true;
    const bool answered = test_support::eventually(
        [&] {
            listening = wait_for_listener(port_, holder_);
            // Uses exchange and not get, because get would record a test failure for each attempt
            // that comes too early.
            return !listening || exchange("GET", "/v1/heartbeat", "").has_value();
        },
        std::chrono::seconds(60));
    return answered && listening;
}

AreaAgent::~AreaAgent() {
    // Closing the pipe is the stop request; the wait lasts until the holder has ended both
    // programs, so neither outlives this object.
    if (hold_ >= 0) ::close(hold_);
    if (holder_ > 0) ::waitpid(holder_, nullptr, 0);
}

// Returns nothing only when the exchange itself failed. An HTTP error such as 400 is an ordinary
// Answer, and the caller checks its status.
std::optional<AreaAgent::Answer> AreaAgent::exchange(const std::string& method,
                                                     const std::string& path,
                                                     const std::string& body) {
    test_support::ClientRequest request{method, path, body, {}};
    if (method == "POST") request.headers.emplace_back("content-type", "application/json");
    // The signature is made over the same method, path and body that are sent, so none of them may
    // change after this point.
    for (auto& header : signer_.sign(method, path, body, base::DateTime::now())) {
        request.headers.emplace_back(std::move(header.name), std::move(header.value));
    }
    const auto exchanged = test_support::http2_exchange(port_, {request});
    if (!exchanged.error.empty() || exchanged.responses.empty()) return std::nullopt;
    return Answer{exchanged.responses[0].status, exchanged.responses[0].body};
}

// A missing answer is recorded as a failure together with the logs, and a default Answer is
// returned so that the test can go on to its own checks.
AreaAgent::Answer AreaAgent::post_body(const std::string& path, const std::string& body) {
    auto answer = exchange("POST", path, body);
    if (!answer) ADD_FAILURE() << "POST " << path << ": no answer\n" << logs();
    return answer.value_or(Answer{});
}

AreaAgent::Answer AreaAgent::post(const std::string& path, const std::string& kind,
                                  const std::string& payload_json) {
    return post_body(path, envelope(kind, payload_json));
}

// Like post, but a missing answer is left to the caller and does not fail the test.
std::optional<AreaAgent::Answer> AreaAgent::try_post(const std::string& path,
                                                     const std::string& kind,
                                                     const std::string& payload_json) {
    return exchange("POST", path, envelope(kind, payload_json));
}

AreaAgent::Answer AreaAgent::get(const std::string& path) {
    auto answer = exchange("GET", path, "");
    if (!answer) ADD_FAILURE() << "GET " << path << ": no answer\n" << logs();
    return answer.value_or(Answer{});
}

// Reaches a file as the process named in `pid_file` sees it. With "4321" in the file, /run/x
// becomes /proc/4321/root/run/x. The leading slash must go, since joining an absolute path would
// discard everything before it, and the pid file must hold the bare number.
std::filesystem::path in_namespace_of(const std::filesystem::path& pid_file,
                                      const std::filesystem::path& path) {
    return std::filesystem::path("/proc") / test_support::read_file(pid_file) / "root" /
           path.relative_path();
}

// Goes through start, a single chunk at offset 0 and finish, and returns the first answer that is
// missing or not 200, otherwise the one to finish. `size` is announced separately from `data`,
// which goes into the JSON as it stands.
std::optional<AreaAgent::Answer> AreaAgent::upload(const std::string& family,
                                                   const std::filesystem::path& target,
                                                   const std::string& data, std::size_t size,
                                                   bool overwrite) {
    const auto started =
        try_post(family + "/write/start", "files.write.start",
                 fmt::format(R"({{"path":"{}","expected_size":{},"overwrite":{}}})",
                             target.string(), size, overwrite));
    if (!started || started->status != 200) return started;
    // Copied out, because the parsed document is gone at the end of this statement.
    const auto id = boost::json::parse(started->body).at("payload").at("upload_id").as_string();
    const auto chunk = try_post(
        family + "/write/chunk", "files.write.chunk",
        fmt::format(R"({{"upload_id":"{}","offset":0,"data":"{}"}})", std::string(id), data));
    if (!chunk || chunk->status != 200) return chunk;
    return try_post(family + "/write/finish", "files.write.finish",
                    fmt::format(R"({{"upload_id":"{}"}})", std::string(id)));
}

// Gathers both logs for failure messages; one that does not exist yet is left out, as when the
// start failed early.
std::string AreaAgent::logs() const {
    std::string out;
    for (const char* name : {"agent.log", "helper.log"}) {
        std::error_code missing;
        if (!std::filesystem::exists(work() / name, missing)) continue;
        out += fmt::format("--- {}\n{}", name, test_support::read_file(work() / name));
    }
    return out;
}

}  // namespace quorvane::daemon_test
