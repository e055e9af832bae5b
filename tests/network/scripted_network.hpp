#pragma once

// A NetworkSystem over the scripted runner: the four listing queries answered with small
// outputs, an empty resolver root, and the installed tools a test names.

#include "core/network/commands.hpp"

#include <set>
#include <string>
#include <vector>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::test_support {

inline const std::vector<std::string> kAddressQuery{"-j", "address", "show"};
inline const std::vector<std::string> kRoute4Query{"-j", "-4", "route", "show", "table", "all"};
inline const std::vector<std::string> kRoute6Query{"-j", "-6", "route", "show", "table", "all"};
inline const std::vector<std::string> kListenerQuery{"-H", "-lntup"};

inline constexpr const char* kLoopbackJson =
    R"([{"ifindex":1,"ifname":"lo","flags":["LOOPBACK","UP"],"mtu":65536,"operstate":"UNKNOWN",)"
    R"("link_type":"loopback","address":"00:00:00:00:00:00","addr_info":[{"family":"inet",)"
    R"("local":"127.0.0.1","prefixlen":8,"scope":"host"}]}])";

struct ScriptedNetwork {
    FakeRunner runner;
    TempDir root;
    std::set<command::Tool> installed;
    network::NetworkSystem system{runner, [this](command::Tool t) { return installed.contains(t); },
                                  root.path()};

    // Answers the four listing queries (again and again) with these outputs.
    void listing(std::string addresses = kLoopbackJson, std::string routes4 = "[]",
                 std::string routes6 = "[]", std::string listeners = "") {
        runner.on(command::Tool::Ip, kAddressQuery, std::move(addresses));
        runner.on(command::Tool::Ip, kRoute4Query, std::move(routes4));
        runner.on(command::Tool::Ip, kRoute6Query, std::move(routes6));
        runner.on(command::Tool::Ss, kListenerQuery, std::move(listeners));
    }

    // The tools run, each as "tool arg arg ...".
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& call : runner.calls()) {
            std::string line(command::tool_name(call.tool));
            for (const auto& arg : call.args) line += " " + arg;
            out.push_back(std::move(line));
        }
        return out;
    }
};

inline command::Output exit_with(int status, std::string err = "") {
    command::Output out;
    out.exit_status = status;
    out.err = std::move(err);
    return out;
}

inline command::CommandError failed_run(std::string detail = "refused") {
    return {command::CommandErrorKind::Failed, Cause::text(std::move(detail))};
}

}  // namespace quorvane::test_support
