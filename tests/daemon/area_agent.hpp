#pragma once

// The whole system as an administrator installs it, for the end-to-end tests of the areas: the
// built agent as an unprivileged `quorvane-agent` account and the built root helper as root on a
// socket handed over as systemd does, in a private mount namespace, with a paired test client
// signing every request. Needs root (label root-required) and the test binary's own network
// namespace (the agent serves and advertises). The tests on it are named
// tests/daemon/<area>_e2e_test.cpp: they form the binary daemon_areas_tests, labelled
// root-required.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_process.hpp"
#include "support/request_signer.hpp"
#include "support/test_support.hpp"

namespace quorvane::daemon_test {

struct AreaAgentOptions {
    // Granted to the test client; empty grants every capability the agent knows.
    std::vector<std::string> capabilities;
    // More lines of agent.toml.
    std::string extra_config;
    // Runs as root inside the private mount namespace, after /etc has become the private copy
    // `work`/etc and before the helper and the agent start: the test's own mounts (a tmpfs over
    // /var/log/journal, stubs bound over tools) and accounts (useradd changes only the copy,
    // and gives uids that no other test's accounts have).
    // Gets the work directory. Returning false fails the start.
    std::function<bool(const std::filesystem::path& work)> in_namespace;
    // More environment of the agent and of the helper (a kill point, say).
    EnvChanges agent_env{};
    EnvChanges helper_env{};
    // Starts the agent again whenever it ends, as its service's restart rule does.
    bool restart_agent = false;
};

// What stands at `path` in the namespace of the process whose pid `pid_file` holds (an
// `in_namespace` step writes its own there), as this process sees it.
std::filesystem::path in_namespace_of(const std::filesystem::path& pid_file,
                                      const std::filesystem::path& path);

class AreaAgent {
public:
    // Why the harness cannot run here (not root, no network namespace of its own), for
    // GTEST_SKIP; nothing when it can.
    static std::optional<std::string> unavailable();

    explicit AreaAgent(AreaAgentOptions options = {});
    ~AreaAgent();
    AreaAgent(const AreaAgent&) = delete;
    AreaAgent& operator=(const AreaAgent&) = delete;

    // False when the start failed (the test has failed then, with the logs).
    bool started() const noexcept { return started_; }
    // Waits until the agent answers a request again (after a restart, say); false after 60 s.
    // An answer, not a connection: a port that takes a connection may still be the one of an
    // agent that is going away.
    bool serving();

    struct Answer {
        int status = 0;
        std::string body;
    };
    // A signed request over HTTP/2; `payload_json` goes into a request envelope of `kind`.
    Answer post(const std::string& path, const std::string& kind, const std::string& payload_json);
    Answer get(const std::string& path);
    // A signed request with the body exactly as given.
    Answer post_body(const std::string& path, const std::string& body);
    // The same as post, but without an answer (the agent gone, say) it is empty instead of a
    // test failure.
    std::optional<Answer> try_post(const std::string& path, const std::string& kind,
                                   const std::string& payload_json);
    // One upload of `data` (base64) to `target` on a route family ("/v1/files",
    // "/v1/root-files"), overwriting unless told not to: the first answer that is not 200, else
    // the finish's. Empty when an answer did not come.
    std::optional<Answer> upload(const std::string& family, const std::filesystem::path& target,
                                 const std::string& data, std::size_t size, bool overwrite = true);

    // The test's directory (mode 0755): agent.toml, the binary's copy, etc/ (the namespace's
    // /etc), the logs agent.log and helper.log.
    const std::filesystem::path& work() const noexcept { return dir_.path(); }
    std::filesystem::path state_dir() const { return dir_.path() / "state"; }
    uid_t agent_uid() const noexcept { return agent_uid_; }
    gid_t agent_gid() const noexcept { return agent_gid_; }
    // What the agent and the helper logged so far.
    std::string logs() const;

private:
    bool start(const AreaAgentOptions& options);
    std::optional<Answer> exchange(const std::string& method, const std::string& path,
                                   const std::string& body);

    test_support::TempDir dir_;
    test_support::RequestSigner signer_;
    uid_t agent_uid_ = 0;
    gid_t agent_gid_ = 0;
    std::uint16_t port_ = 0;
    pid_t holder_ = -1;  // the namespace's first process; it ends when `hold_` closes
    int hold_ = -1;      // write end of the pipe the holder waits on
    bool started_ = false;
};

}  // namespace quorvane::daemon_test
