#pragma once

// The privileged half of the agent: the body of the subcommand "root-helper". systemd starts it
// as root with the listening socket of /run/quorvane-linux-agent-root.sock; it serves only the
// agent account's processes, at most 32 connections at once, one request and one response each,
// and ends by itself when idle.

#include "core/command/runner.hpp"
#include "core/root_helper/root_helper_error.hpp"
#include "core/root_helper_server/activation.hpp"
#include "core/root_helper_server/helper_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

namespace quorvane::root_helper_server {

// The helper's periods and limits. Tests shorten the periods; the helper itself runs with these.
struct ServerSettings {
    // Without a new connection for this long, the idle test runs.
    std::chrono::milliseconds idle_period{60'000};
    // A client has this long for its whole request: length, body and decoding.
    std::chrono::milliseconds read_bound{15'000};
    // The response must be written within this long.
    std::chrono::milliseconds write_bound{15'000};
    // The pause before accepting again after a transient failure (no descriptor free, no memory).
    std::chrono::milliseconds accept_retry_pause{50};
    std::size_t connection_limit = 32;
    // Runs the programs of the operations; none: the real ones at their fixed paths. Tests
    // point it at stub or real tools of their own.
    std::shared_ptr<command::Runner> tools{};
};

using Connection = boost::asio::local::stream_protocol::socket;
using WorkExecutor = boost::asio::thread_pool::executor_type;

// Start-up and accept loop: checks that it runs as root, looks up the agent account's uid with
// `runner` (/usr/bin/id), takes the activated socket and serves until the idle test lets it end
// (ok) or accepting fails for good (the error). It returns only once no connection is being
// served any more, so no operation is cut short by the process ending. Connection tasks run on
// the calling coroutine's executor; operations run on a pool of their own, one thread per
// permit.
boost::asio::awaitable<root_helper::Result<void>> run_server(command::Runner& runner,
                                                             ServerSettings settings = {});

// Whether an accept failure passes by itself (a signal, a peer that gave up, no descriptor or
// memory free for the moment): such failures are retried after a pause instead of ending the
// helper, which would cut off every connection still being served.
bool transient_accept_failure(int error_number) noexcept;

// The accept loop alone, over a listener already taken over; `agent_uid` is the only peer uid
// served.
boost::asio::awaitable<root_helper::Result<void>> accept_connections(
    Listener& listener, std::uint32_t agent_uid, std::shared_ptr<RootHelperState> state,
    ConnectionLimit& limit, WorkExecutor work, ServerSettings settings);

// The task of one served connection: reads one request within the read bound, runs it on
// `work`, writes the one response within the write bound, returns the permit and closes the
// connection. Whatever fails, the client gets `failure` "failed" or a closed connection; nothing
// is reported.
boost::asio::awaitable<void> serve_connection(Connection connection, ConnectionLimit::Permit permit,
                                              std::shared_ptr<RootHelperState> state,
                                              WorkExecutor work, ServerSettings settings);

}  // namespace quorvane::root_helper_server
