// The root helper's server as the tests start it: the real start-up and accept loop on the
// socket handed over like systemd does (LISTEN_FDS, LISTEN_PID, descriptor 3), with a stub `id`
// from a tool directory and shortened periods.
//
//   root_helper_harness TOOL_DIR IDLE_MS READ_MS WRITE_MS

#include "core/command/process_runner.hpp"
#include "core/root_helper/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    namespace rh = quorvane::root_helper;
    if (argc != 5) {
        std::fputs("usage: root_helper_harness TOOL_DIR IDLE_MS READ_MS WRITE_MS\n", stderr);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    quorvane::command::ProcessRunner runner(argv[1]);
    rh::ServerSettings settings;
    settings.idle_period = std::chrono::milliseconds(std::stoll(argv[2]));
    settings.read_bound = std::chrono::milliseconds(std::stoll(argv[3]));
    settings.write_bound = std::chrono::milliseconds(std::stoll(argv[4]));

    boost::asio::io_context io;
    std::optional<rh::Result<void>> result;
    boost::asio::co_spawn(io, rh::run_server(runner, settings),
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
