#pragma once

// The daemon's side of the helper protocol. Every privileged operation is one call: a new
// connection to the helper's socket, one request frame, one response frame, closed. No pool, no
// cache, no retry. Connecting and writing are bounded; waiting for the answer is not, since an
// operation such as a package action may run for a long time. Dropping a pending call closes
// its connection.

#include "core/base/uuid.hpp"
#include "core/payloads/files.hpp"
#include "core/payloads/terminal.hpp"
#include "core/root_helper/request.hpp"
#include "core/root_helper/response.hpp"
#include "core/root_helper/root_helper_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvane::root_helper {

struct ClientBounds {
    // Connecting, pending error included: past it the call is `Unavailable`.
    std::chrono::milliseconds connect{5'000};
    // Writing the whole request frame: past it the call is `Io`.
    std::chrono::milliseconds write{5'000};
};

// One exchange with the helper listening at `socket_path`: connect (`Unavailable`), encode,
// refuse a body over the frame limit (`FrameTooLarge`, nothing written), write (`Io`), read the
// answer (`Io` for a connection closed without one, `FrameTooLarge` for a length out of range)
// and decode it (`Decode` with the decoder's message).
boost::asio::awaitable<Result<RootHelperResponse>> send_request(std::filesystem::path socket_path,
                                                                RootHelperRequest request,
                                                                ClientBounds bounds = {});

// The rule for every answer: the expected alternative is the value; `failure` becomes the kind
// of its code; any other alternative is `Failed`, released unread.
template <class Answer>
Result<Answer> expect(Result<RootHelperResponse> received) {
    if (!received) return received.error();
    if (auto* answer = std::get_if<Answer>(&*received)) return std::move(*answer);
    if (auto* failed = std::get_if<response::Failure>(&*received)) {
        return RootHelperError{error_kind_for(failed->code)};
    }
    return RootHelperErrorKind::Failed;
}

// One exchange whose answer must be `Answer`, e.g.
//   auto listing = co_await exchange<response::ProcessesListing>(path, request::ProcessesList{});
//   if (listing) use(listing->payload);
template <class Answer>
boost::asio::awaitable<Result<Answer>> exchange(std::filesystem::path socket_path,
                                                RootHelperRequest request,
                                                ClientBounds bounds = {}) {
    co_return expect<Answer>(
        co_await send_request(std::move(socket_path), std::move(request), bounds));
}

// The calls of the terminal and file operations that have their own: each returns the answer's
// value. Owners and session ids are UUIDs; an absent execution user means root.
boost::asio::awaitable<Result<base::Uuid>> open_terminal(std::filesystem::path socket_path,
                                                         base::Uuid owner, std::uint16_t columns,
                                                         std::uint16_t rows,
                                                         std::optional<std::string> execution_user);
boost::asio::awaitable<Result<void>> write_terminal(std::filesystem::path socket_path,
                                                    base::Uuid owner, base::Uuid session_id,
                                                    Bytes data,
                                                    std::optional<std::string> execution_user);
boost::asio::awaitable<Result<payloads::TerminalOutputPayload>> read_terminal(
    std::filesystem::path socket_path, base::Uuid owner, base::Uuid session_id,
    std::uint64_t cursor, std::optional<std::string> execution_user);
boost::asio::awaitable<Result<void>> resize_terminal(std::filesystem::path socket_path,
                                                     base::Uuid owner, base::Uuid session_id,
                                                     std::uint16_t columns, std::uint16_t rows,
                                                     std::optional<std::string> execution_user);
boost::asio::awaitable<Result<void>> close_terminal(std::filesystem::path socket_path,
                                                    base::Uuid owner, base::Uuid session_id,
                                                    std::optional<std::string> execution_user);
boost::asio::awaitable<Result<payloads::FilesChunkPayload>> read_file(
    std::filesystem::path socket_path, std::string path, std::uint64_t offset,
    std::optional<std::string> execution_user);
boost::asio::awaitable<Result<base::Uuid>> start_file_write(
    std::filesystem::path socket_path, base::Uuid owner, std::string path,
    std::uint64_t expected_size, bool overwrite, std::optional<std::string> execution_user);

}  // namespace quorvane::root_helper
