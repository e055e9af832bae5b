#include "core/root_helper/client.hpp"

#include "core/root_helper/bounded.hpp"
#include "core/root_helper/frame.hpp"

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

// The calls below build their request in a named variable before awaiting: GCC 12 copies a
// temporary made inside the arguments of an awaited coroutine call bit for bit, and a string
// held in it is then freed from the wrong place.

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

asio::awaitable<Result<base::Uuid>> open_terminal(std::filesystem::path socket_path,
                                                  base::Uuid owner, std::uint16_t columns,
                                                  std::uint16_t rows,
                                                  std::optional<std::string> execution_user) {
    RootHelperRequest request = request::Open{owner, columns, rows, std::move(execution_user)};
    auto opened = co_await exchange<response::Opened>(std::move(socket_path), std::move(request));
    if (!opened) co_return opened.error();
    co_return opened->session_id;
}

asio::awaitable<Result<void>> write_terminal(std::filesystem::path socket_path, base::Uuid owner,
                                             base::Uuid session_id, Bytes data,
                                             std::optional<std::string> execution_user) {
    RootHelperRequest request =
        request::Write{owner, session_id, std::move(data), std::move(execution_user)};
    auto accepted =
        co_await exchange<response::Accepted>(std::move(socket_path), std::move(request));
    if (!accepted) co_return accepted.error();
    co_return Result<void>{};
}

asio::awaitable<Result<payloads::TerminalOutputPayload>> read_terminal(
    std::filesystem::path socket_path, base::Uuid owner, base::Uuid session_id,
    std::uint64_t cursor, std::optional<std::string> execution_user) {
    RootHelperRequest request = request::Read{owner, session_id, cursor, std::move(execution_user)};
    auto output = co_await exchange<response::Output>(std::move(socket_path), std::move(request));
    if (!output) co_return output.error();
    co_return std::move(output->output);
}

asio::awaitable<Result<void>> resize_terminal(std::filesystem::path socket_path, base::Uuid owner,
                                              base::Uuid session_id, std::uint16_t columns,
                                              std::uint16_t rows,
                                              std::optional<std::string> execution_user) {
    RootHelperRequest request =
        request::Resize{owner, session_id, columns, rows, std::move(execution_user)};
    auto resized = co_await exchange<response::Resized>(std::move(socket_path), std::move(request));
    if (!resized) co_return resized.error();
    co_return Result<void>{};
}

asio::awaitable<Result<void>> close_terminal(std::filesystem::path socket_path, base::Uuid owner,
                                             base::Uuid session_id,
                                             std::optional<std::string> execution_user) {
    RootHelperRequest request = request::Close{owner, session_id, std::move(execution_user)};
    auto closed = co_await exchange<response::Closed>(std::move(socket_path), std::move(request));
    if (!closed) co_return closed.error();
    co_return Result<void>{};
}

asio::awaitable<Result<payloads::FilesChunkPayload>> read_file(
    std::filesystem::path socket_path, std::string path, std::uint64_t offset,
    std::optional<std::string> execution_user) {
    RootHelperRequest request =
        request::FileRead{std::move(path), offset, std::move(execution_user)};
    auto chunk = co_await exchange<response::FileChunk>(std::move(socket_path), std::move(request));
    if (!chunk) co_return chunk.error();
    co_return std::move(chunk->chunk);
}

asio::awaitable<Result<base::Uuid>> start_file_write(std::filesystem::path socket_path,
                                                     base::Uuid owner, std::string path,
                                                     std::uint64_t expected_size, bool overwrite,
                                                     std::optional<std::string> execution_user) {
    RootHelperRequest request = request::FileWriteStart{owner, std::move(path), expected_size,
                                                        overwrite, std::move(execution_user)};
    auto started =
        co_await exchange<response::FileWriteStarted>(std::move(socket_path), std::move(request));
    if (!started) co_return started.error();
    co_return started->upload_id;
}

}  // namespace quorvane::root_helper
