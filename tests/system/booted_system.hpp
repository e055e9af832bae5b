#pragma once

// The booted container of the suite's fixture (tests/system/container): commands run as root in
// all of its namespaces through nsenter, and signed requests go through the try client paired in
// it, so they reach the agent on the container's own loopback. The cases share one container:
// each uses names of its own (units, users, files) so that they can run side by side.

#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.hpp"

namespace quorvane::booted_test {

// How a command in the container ended: its exit status (128 plus a signal), and its output.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// One answer of the agent: the HTTP status, the envelope's payload and the body as sent.
struct Answer {
    int status = 0;
    boost::json::value payload;
    std::string body;
};

class BootedSystem {
public:
    // Why the cases cannot run (the fixture skipped, or no container runs), for GTEST_SKIP.
    static std::optional<std::string> unavailable();

    static Ran run(const std::vector<std::string>& argv);
    // `script` under /bin/sh -c.
    static Ran shell(const std::string& script);
    // The first line `script` prints, without its newline.
    static std::string line_of(const std::string& script);
    // A property of a unit as `systemctl show --value` prints it.
    static std::string unit_property(const std::string& unit, const std::string& property);

    // A signed request; `payload_json` goes into an envelope of `kind`.
    static Answer post(const std::string& path, const std::string& kind,
                       const std::string& payload_json);
    static Answer get(const std::string& path);

    // Where a file of the container is seen from the host.
    static std::filesystem::path host_path(const std::filesystem::path& inside);
};

// Types `command` into the shell `session` of the terminal routes under `prefix`
// ("/v1/terminal" or "/v1/root-terminal") and reads its output up to an end mark (at most 15 s).
std::string run_in_shell(const std::string& prefix, const std::string& session,
                         const std::string& command);

}  // namespace quorvane::booted_test
