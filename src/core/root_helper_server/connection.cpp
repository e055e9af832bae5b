#include "core/root_helper/bounded.hpp"
#include "core/root_helper/wire_frame.hpp"
#include "core/root_helper_server/executor.hpp"
#include "core/root_helper_server/server.hpp"

#include <boost/asio/co_spawn.hpp>

#include <optional>
#include <string>
#include <utility>

namespace quorvane::root_helper_server {
using root_helper::decode_request;
using root_helper::encode_response;
using root_helper::read_frame;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperRequest;
using root_helper::RootHelperResponse;
using root_helper::within;
using root_helper::write_frame;

namespace {

namespace asio = boost::asio;

// The read phase: one frame and its decoding, all within `bound` from the task's start. Any
// failure (I/O, end of stream, length out of range, undecodable body, time) is nothing.
asio::awaitable<std::optional<RootHelperRequest>> read_request(Connection& connection,
                                                               std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    auto body = co_await within(read_frame(connection), bound);
    if (!body || !*body) co_return std::nullopt;
    auto request = decode_request(**body);
    // Decoding runs to its end once started; a body decoded too late still counts as too late.
    if (Clock::now() > deadline) co_return std::nullopt;
    co_return request;
}

// The executor blocks its thread until the operation is over, so it runs on the work pool and
// never on the thread that serves the connections.
asio::awaitable<RootHelperResponse> execute_on_pool(RootHelperRequest request,
                                                    std::shared_ptr<RootHelperState> state) {
    co_return execute_request(std::move(request), *state);
}

}  // namespace

asio::awaitable<void> serve_connection(Connection connection, ConnectionLimit::Permit permit,
                                       std::shared_ptr<RootHelperState> state, WorkExecutor work,
                                       ServerSettings settings) {
    RootHelperResponse response = failure(RootHelperFailureCode::Failed);
    if (auto request = co_await read_request(connection, settings.read_bound)) {
        response = co_await asio::co_spawn(work, execute_on_pool(std::move(*request), state),
                                           asio::use_awaitable);
    }
    {
        const std::string body = encode_response(response);
        response = failure(RootHelperFailureCode::Failed);  // releases what the answer held
        // Written, failed, refused for its size or timed out: the outcome goes nowhere.
        static_cast<void>(co_await within(write_frame(connection, body), settings.write_bound));
    }
    // The permit goes back before the connection closes, so a client that has seen the end of
    // its connection finds the permit free again.
    permit.release();
    boost::system::error_code ignored;
    connection.close(ignored);
}

}  // namespace quorvane::root_helper_server
