#pragma once

#include "core/root_helper/root_helper_error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <cstdint>
#include <optional>

namespace quorvane::root_helper_server {

using Listener = boost::asio::local::stream_protocol::acceptor;

// A number of the activation variables: an optional "+" or "-", then decimal digits, within
// the signed 32-bit range; empty text and anything else is nothing.
std::optional<std::int32_t> parse_activation_number(const char* text) noexcept;

// The descriptor systemd handed over, found through LISTEN_FDS, LISTEN_PID and
// LISTEN_FDS_FIRST_FD (3 when that is absent or invalid). LISTEN_PID and LISTEN_FDS are removed
// from the environment whatever they held, so no child inherits them; LISTEN_FDS_FIRST_FD stays.
// `MissingActivatedSocket` when none was handed to this process.
root_helper::Result<int> activated_descriptor();

// Takes over the first activated descriptor: it must be a local stream socket; it is marked
// close-on-exec and non-blocking and registered with `executor`'s event loop. Further handed
// descriptors are left open and unused.
root_helper::Result<Listener> take_activated_listener(const boost::asio::any_io_executor& executor);

}  // namespace quorvane::root_helper_server
