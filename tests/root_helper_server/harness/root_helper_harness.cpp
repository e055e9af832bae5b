// The root helper's server as the tests start it: the real start-up and accept loop on the
// socket handed over like systemd does (LISTEN_FDS, LISTEN_PID, descriptor 3), with a stub `id`
// from a tool directory and shortened periods. The operations run their programs from the same
// directory; each TOOL=ARG puts ARG right after that tool's program (a real tool pointed at a
// test's files, e.g. journalctl=--file=/tmp/t.journal).
//
//   root_helper_harness TOOL_DIR IDLE_MS READ_MS WRITE_MS [TOOL=ARG...]

#include "core/command/process_runner.hpp"
#include "core/root_helper_server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    namespace rh = quorvane::root_helper;
    namespace cmd = quorvane::command;
    if (argc < 5) {
        std::fputs("usage: root_helper_harness TOOL_DIR IDLE_MS READ_MS WRITE_MS [TOOL=ARG...]\n",
                   stderr);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    cmd::ProcessRunner runner(argv[1]);
    cmd::ProcessRunner::TestSetup tools{.tool_directory = argv[1], .leading_args = {}};
    for (int i = 5; i < argc; ++i) {
        const std::string_view leading(argv[i]);
        const auto equals = leading.find('=');
        const auto info =
            std::ranges::find(cmd::kTools, leading.substr(0, equals), &cmd::ToolInfo::name);
        if (equals == std::string_view::npos || info == cmd::kTools.end()) {
            std::fprintf(stderr, "unknown tool in %s\n", argv[i]);
            return 2;
        }
        tools.leading_args[info->tool].emplace_back(leading.substr(equals + 1));
    }
    quorvane::root_helper_server::ServerSettings settings;
    settings.idle_period = std::chrono::milliseconds(std::stoll(argv[2]));
    settings.read_bound = std::chrono::milliseconds(std::stoll(argv[3]));
    settings.write_bound = std::chrono::milliseconds(std::stoll(argv[4]));
    settings.tools = std::make_shared<cmd::ProcessRunner>(std::move(tools));

    boost::asio::io_context io;
    std::optional<rh::Result<void>> result;
    boost::asio::co_spawn(io, quorvane::root_helper_server::run_server(runner, settings),
                          [&](std::exception_ptr e, rh::Result<void> r) {
                              if (e) std::rethrow_exception(e);
                              result = std::move(r);
                          });
    io.run();
    if (!result || !*result) {
        std::fprintf(stderr, "Error: %s\n",
                     result ? result->error().message().c_str() : "server did not finish");
        return 1;
    }
    return 0;
}
