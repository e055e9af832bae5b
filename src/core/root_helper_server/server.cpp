#include "core/root_helper_server/server.hpp"

#include "core/base/coroutine_definitions.hpp"
#include "core/root_helper_server/identity_query.hpp"
#include "core/root_helper_server/peer_namespace.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace quorvane::root_helper_server {
using root_helper::Result;
using root_helper::RootHelperError;
using root_helper::RootHelperErrorKind;

namespace {

namespace asio = boost::asio;

// `period` from now, or the far future when that instant cannot be represented.
Clock::time_point deadline_after(Clock::duration period) noexcept {
    const auto now = Clock::now();
    if (period > Clock::time_point::max() - now) return Clock::time_point::max();
    return now + period;
}

asio::awaitable<void> pause(asio::steady_timer& timer, Clock::duration period) {
    timer.expires_after(period);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Waits until a connection may be ready or the deadline has passed, whichever comes first.
asio::awaitable<void> wait_for_connection(Listener& listener, asio::steady_timer& timer,
                                          Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    timer.expires_at(deadline);
    co_await (listener.async_wait(Listener::wait_read, asio::as_tuple(asio::use_awaitable)) ||
              timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

RootHelperError io_error(const boost::system::error_code& ec) {
    return RootHelperError{RootHelperErrorKind::Io, Cause::os(ec)};
}

}  // namespace

bool transient_accept_failure(int error_number) noexcept {
    switch (error_number) {
    case EINTR:
    case ECONNABORTED:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EPROTO: return true;
    default: return false;
    }
}

asio::awaitable<Result<void>> accept_connections(Listener& listener, std::uint32_t agent_uid,
                                                 std::shared_ptr<RootHelperState> state,
                                                 ConnectionLimit& limit, WorkExecutor work,
                                                 ServerSettings settings) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    auto deadline = deadline_after(settings.idle_period);
    for (;;) {
        // The listener is tried before the clock is looked at, so a connection that is ready
        // when the time runs out is still taken.
        const int fd =
            ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN) {  // EWOULDBLOCK is the same number on Linux
                if (Clock::now() < deadline) {
                    co_await wait_for_connection(listener, timer, deadline);
                } else if (may_end(limit, *state, Clock::now())) {
                    co_return Result<void>{};
                } else {
                    deadline = deadline_after(settings.idle_period);
                }
            } else if (transient_accept_failure(error)) {
                co_await pause(timer, settings.accept_retry_pause);
            } else {
                co_return os_error(RootHelperErrorKind::Io, error);
            }
            continue;
        }

        // Every accepted connection, served or refused, starts a new idle period.
        deadline = deadline_after(settings.idle_period);
        Connection connection(executor);
        boost::system::error_code ec;
        connection.assign(asio::local::stream_protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            co_return io_error(ec);
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
            co_return os_error(RootHelperErrorKind::Io);
        }
        if (size != sizeof peer) {
            co_return RootHelperError{RootHelperErrorKind::Io,
                                      Cause::text("peer credentials have an unexpected size")};
        }
        // Only the agent account is served, root included in "anyone else": the connection is
        // closed before a byte is read or written.
        if (peer.uid != agent_uid) continue;
        // A process of the agent's account inside a user namespace of its own (a sandboxed
        // shell, should it reach the socket) is not the agent: closed the same way. So is a
        // peer that is gone by now, whose pid may name another process.
        if (!check_peer_namespace(fd, peer.pid).shares) continue;
        auto permit = limit.try_take();
        if (!permit) continue;  // all permits taken: closed at once instead of queueing
        asio::co_spawn(
            executor,
            serve_connection(std::move(connection), std::move(*permit), state, work, settings),
            asio::detached);
    }
}

QUORVANE_BEGIN_COROUTINE_DEFINITIONS
asio::awaitable<Result<void>> run_server(command::Runner& runner, ServerSettings settings) {
    auto self = query_id_u32(runner, {"-u"});
    if (!self) co_return self.error();
    if (*self != 0) co_return RootHelperErrorKind::RequiresRoot;
    auto agent_uid = query_id_u32(runner, {"-u", std::string(kAgentAccount)});
    if (!agent_uid) co_return agent_uid.error();
    const auto executor = co_await asio::this_coro::executor;
    auto listener = take_activated_listener(executor);
    if (!listener) co_return listener.error();

    auto state = make_root_helper_state();
    if (settings.tools) state->runner = settings.tools;
    ConnectionLimit limit(settings.connection_limit);
    asio::thread_pool work(settings.connection_limit);
    auto result = co_await accept_connections(*listener, *agent_uid, state, limit,
                                              work.get_executor(), settings);

    // Nothing new is accepted; connections still being served (after an accept failure) run to
    // their end first, so no operation is cut off half-way by the process ending.
    boost::system::error_code ignored;
    listener->close(ignored);
    asio::steady_timer timer(executor);
    while (limit.in_use() != 0) co_await pause(timer, settings.accept_retry_pause);
    work.join();
    co_return result;
}
QUORVANE_END_COROUTINE_DEFINITIONS

}  // namespace quorvane::root_helper_server
