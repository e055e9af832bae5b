#include "core/root_helper/client.hpp"

#include "core/root_helper/bounded.hpp"
#include "core/root_helper/wire_frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <tuple>

namespace quorvane::root_helper {
namespace {

namespace asio = boost::asio;
using Socket = asio::local::stream_protocol::socket;

RootHelperError unavailable(int error_number) {
    return RootHelperError{RootHelperErrorKind::Unavailable, Cause::os_errno(error_number)};
}

// A local stream socket, non-blocking and close-on-exec from its creation, so no program the
// daemon starts inherits it; registered with the coroutine's event loop.
Result<Socket> open_socket(const asio::any_io_executor& executor) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error(RootHelperErrorKind::Unavailable);
    Socket socket(executor);
    boost::system::error_code ec;
    socket.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return RootHelperError{RootHelperErrorKind::Unavailable, Cause::os(ec)};
    }
    return socket;
}

}  // namespace

asio::awaitable<Result<RootHelperResponse>> send_request(std::filesystem::path socket_path,
                                                         RootHelperRequest request,
                                                         ClientBounds bounds) {
    if (socket_path.native().size() >= sizeof(sockaddr_un::sun_path)) {
        co_return unavailable(ENAMETOOLONG);
    }
    auto socket = open_socket(co_await asio::this_coro::executor);
    if (!socket) co_return socket.error();
    const asio::local::stream_protocol::endpoint endpoint(socket_path.native());
    auto connected = co_await within(
        socket->async_connect(endpoint, asio::as_tuple(asio::use_awaitable)), bounds.connect);
    if (!connected) co_return unavailable(ETIMEDOUT);
    if (const auto& [ec] = *connected; ec) {
        co_return RootHelperError{RootHelperErrorKind::Unavailable, Cause::os(ec)};
    }

    const std::string body = encode_request(request);
    auto written = co_await within(write_frame(*socket, body), bounds.write);
    if (!written) co_return RootHelperError{RootHelperErrorKind::Io, Cause::os_errno(ETIMEDOUT)};
    if (!*written) co_return written->error();

    auto frame = co_await read_frame(*socket);
    if (!frame) co_return frame.error();
    auto response = decode_response(*frame);
    if (!response) {
        co_return RootHelperError{RootHelperErrorKind::Decode,
                                  Cause::text(response.error().message())};
    }
    co_return std::move(*response);
}

}  // namespace quorvane::root_helper
