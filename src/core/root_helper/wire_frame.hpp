#pragma once

// The one frame format of the helper socket, both directions: a 4-byte big-endian length, then
// that many bytes of compact JSON. No magic, version or checksum.

#include "core/root_helper/root_helper_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::root_helper {

// The largest body either end sends or accepts: 3 MiB.
inline constexpr std::uint32_t kMaxFrameBody = 3'145'728;

// A received length is valid from 1 to kMaxFrameBody; 0 is refused too, never an empty body.
constexpr bool valid_frame_length(std::uint32_t length) noexcept {
    return length >= 1 && length <= kMaxFrameBody;
}

constexpr std::array<std::uint8_t, 4> frame_length_bytes(std::uint32_t length) noexcept {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

constexpr std::uint32_t frame_length_of(const std::array<std::uint8_t, 4>& bytes) noexcept {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// `Io` for a failed read or write. An end of stream has no system text of its own, so it gets
// the text of where it happened.
RootHelperError frame_io_error(const boost::system::error_code& ec, std::string_view eof_text);

// Reads one frame and returns its body. A length out of range is refused before any body byte
// is read, so no more than kMaxFrameBody bytes are ever allocated for one frame.
template <class AsyncStream>
boost::asio::awaitable<Result<std::string>> read_frame(AsyncStream& stream) {
    namespace asio = boost::asio;
    std::array<std::uint8_t, 4> head{};
    auto [head_error, head_read] =
        co_await asio::async_read(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    if (head_error) co_return frame_io_error(head_error, "unexpected end of file");
    const std::uint32_t length = frame_length_of(head);
    if (!valid_frame_length(length)) co_return RootHelperErrorKind::FrameTooLarge;
    std::string body(length, '\0');
    auto [body_error, body_read] =
        co_await asio::async_read(stream, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
    if (body_error) co_return frame_io_error(body_error, "early eof");
    co_return body;
}

// Writes one frame. A body over kMaxFrameBody is refused and nothing at all is written, not
// even the length. Nothing follows the body: the connection is closed after the exchange.
template <class AsyncStream>
boost::asio::awaitable<Result<void>> write_frame(AsyncStream& stream, std::string_view body) {
    namespace asio = boost::asio;
    if (body.size() > kMaxFrameBody) co_return RootHelperErrorKind::FrameTooLarge;
    const auto head = frame_length_bytes(static_cast<std::uint32_t>(body.size()));
    const std::array buffers{asio::buffer(head), asio::buffer(body)};
    auto [error, written] =
        co_await asio::async_write(stream, buffers, asio::as_tuple(asio::use_awaitable));
    if (error) co_return frame_io_error(error, "write zero");
    co_return Result<void>{};
}

}  // namespace quorvane::root_helper
