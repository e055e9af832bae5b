#include "core/root_helper/wire_frame.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::root_helper {
namespace {

namespace asio = boost::asio;
using boost::beast::test::stream;

std::string frame_bytes(std::uint32_t length, const std::string& body) {
    const auto head = frame_length_bytes(length);
    return std::string(head.begin(), head.end()) + body;
}

// What reading `bytes` from a stream that then ends gives, `read_size` bytes per read.
Result<std::string> read_from(const std::string& bytes, std::size_t read_size) {
    asio::io_context io;
    stream reader(io);
    stream peer(io);
    reader.connect(peer);
    reader.read_size(read_size);
    peer.write_size(bytes.size() + 1);
    asio::write(peer, asio::buffer(bytes));
    peer.close();
    return test_support::run(io, read_frame(reader));
}

TEST(ReadFrame, LengthLimits) {
    const struct {
        const char* name;
        std::uint32_t length;
        std::size_t body_size;
        bool accepted;
    } cases[] = {
        {"length 0 is no empty body", 0, 0, false},
        {"length 1", 1, 1, true},
        {"largest length", kMaxFrameBody, kMaxFrameBody, true},
        {"one past the largest", kMaxFrameBody + 1, 0, false},
        {"largest field value", 0xffffffffU, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body(c.body_size, 'x');
        auto got = read_from(frame_bytes(c.length, body), 1 << 20);
        if (c.accepted) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, body);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), RootHelperErrorKind::FrameTooLarge);
            EXPECT_EQ(got.error().message(), "root helper frame is invalid");
        }
    }
}

TEST(ReadFrame, ShortReadsAndEarlyEnds) {
    const std::string body = R"({"operation":"storage_list"})";
    auto whole = read_from(frame_bytes(static_cast<std::uint32_t>(body.size()), body), 1);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(*whole, body);

    const struct {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"nothing at all", "", "root helper I/O failed: unexpected end of file"},
        {"two of the four length bytes", std::string("\0\0", 2),
         "root helper I/O failed: unexpected end of file"},
        {"end inside the body", frame_bytes(10, "abc"), "root helper I/O failed: early eof"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_from(c.bytes, 1);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), RootHelperErrorKind::Io);
        EXPECT_EQ(got.error().message(), c.message);
    }
}

TEST(WriteFrame, BodyLimits) {
    for (std::size_t size : {std::size_t{1}, std::size_t{kMaxFrameBody}}) {
        SCOPED_TRACE(size);
        asio::io_context io;
        stream writer(io);
        stream peer(io);
        writer.connect(peer);
        const std::string body(size, 'y');
        auto written = test_support::run(io, write_frame(writer, body));
        ASSERT_TRUE(written) << written.error().message();
        EXPECT_EQ(peer.str(), frame_bytes(static_cast<std::uint32_t>(size), body));
    }

    asio::io_context io;
    stream writer(io);
    stream peer(io);
    writer.connect(peer);
    const std::string too_large(kMaxFrameBody + 1, 'y');
    auto refused = test_support::run(io, write_frame(writer, too_large));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), RootHelperErrorKind::FrameTooLarge);
    EXPECT_TRUE(peer.str().empty());  // not even the length
}

TEST(WriteFrame, AClosedPeerIsAnIoError) {
    asio::io_context io;
    stream writer(io);
    {
        stream peer(io);
        writer.connect(peer);
    }
    auto written = test_support::run(io, write_frame(writer, "{}"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), RootHelperErrorKind::Io);
}

}  // namespace
}  // namespace quorvane::root_helper
