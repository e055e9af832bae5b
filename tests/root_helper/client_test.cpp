// The daemon's client against a fake helper: a thread that accepts one connection and answers
// it as scripted.

#include "core/root_helper/client.hpp"

#include "core/root_helper/wire_frame.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "answer_tags.hpp"
#include "support/root_helper_process.hpp"
#include "support/test_support.hpp"

namespace quorvane::root_helper {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::frame;
using test_support::run;

const base::Uuid kOwner = *base::Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
const base::Uuid kSession = *base::Uuid::parse("0b9e1e8c-54b8-4f44-9d6f-2a51a8b1f9a0");

bool read_exactly(int fd, char* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One request frame from the client, or nothing when the connection ended first.
std::optional<std::string> read_request_frame(int fd) {
    std::array<std::uint8_t, 4> head{};
    if (!read_exactly(fd, reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    std::string body(frame_length_of(head), '\0');
    if (!read_exactly(fd, body.data(), body.size())) return std::nullopt;
    return body;
}

// A helper that accepts one connection and hands it to `script`.
class FakeHelper {
public:
    using Script = std::function<void(int fd, FakeHelper& self)>;
    explicit FakeHelper(Script script) : path_(dir_ / "helper.sock") {
        listener_ = test_support::listening_socket(path_);
        EXPECT_GE(listener_, 0);
        thread_ = std::thread([this, script = std::move(script)] {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            timeval limit{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            script(fd, *this);
            ::close(fd);
        });
    }
    ~FakeHelper() {
        thread_.join();
        ::close(listener_);
    }
    FakeHelper(const FakeHelper&) = delete;
    FakeHelper& operator=(const FakeHelper&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The request frame's body as received; nothing when none arrived. Read after the call.
    const std::optional<std::string>& received() const { return received_; }
    std::optional<std::string> received_;

private:
    test_support::TempDir dir_;
    std::filesystem::path path_;
    int listener_ = -1;
    std::thread thread_;
};

// Reads the request, then sends `bytes` and closes.
FakeHelper::Script answers(std::string bytes) {
    return [bytes = std::move(bytes)](int fd, FakeHelper& self) {
        self.received_ = read_request_frame(fd);
        static_cast<void>(test_support::send_all(fd, bytes));
    };
}

std::string error_text(const RootHelperError& error) {
    return error.message();
}

TEST(Client, SendsOneFrameAndReturnsTheExpectedAnswer) {
    const std::string answer =
        std::string(R"({"result":"opened","session_id":")") + kSession.to_string() + "\"}";
    FakeHelper helper(answers(frame(answer)));
    auto opened =
        run(exchange<response::Opened>(helper.path(), request::Open{kOwner, 80, 24, std::nullopt}));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->session_id, kSession);
    ASSERT_TRUE(helper.received());
    EXPECT_EQ(*helper.received(), encode_request(request::Open{kOwner, 80, 24, std::nullopt}));
}

TEST(Client, BothContainerListingsExpectTheSameAnswer) {
    const std::string answer =
        encode_response(response::ContainersListing{payloads::ContainersListingPayload{}});
    for (RootHelperRequest request : {RootHelperRequest{request::ContainersList{"alice"}},
                                      RootHelperRequest{request::RootContainersList{}}}) {
        SCOPED_TRACE(operation_tag(request));
        FakeHelper helper(answers(frame(answer)));
        auto listing =
            run(exchange<response::ContainersListing>(helper.path(), std::move(request)));
        EXPECT_TRUE(listing) << listing.error().message();
    }
}

TEST(Client, FailureCodesBecomeTheirKindsWhateverTheOperation) {
    const struct {
        const char* code;
        const char* text;
    } cases[] = {
        {"not_found", "root terminal session was not found"},
        {"forbidden", "root terminal session belongs to another credential"},
        {"capacity", "root terminal session limit reached"},
        {"already_exists", "file entry already exists"},
        {"invalid", "file operation is invalid"},
        {"failed", "root helper operation failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string answer =
            frame(std::string(R"({"result":"failure","code":")") + c.code + "\"}");
        {
            FakeHelper helper(answers(answer));
            auto closed = run(exchange<response::Closed>(
                helper.path(), request::Close{kOwner, kSession, std::nullopt}));
            ASSERT_FALSE(closed);
            EXPECT_EQ(error_text(closed.error()), c.text);
        }
        {
            FakeHelper helper(answers(answer));
            auto chunk = run(exchange<response::FileChunk>(
                helper.path(), request::FileRead{"/etc/hosts", 0, "alice"}));
            ASSERT_FALSE(chunk);
            EXPECT_EQ(error_text(chunk.error()), c.text);
        }
    }
}

TEST(Client, ErrorKindsOfTheExchange) {
    const std::string opened =
        std::string(R"({"result":"opened","session_id":")") + kSession.to_string() + "\"}";
    const struct {
        const char* name;
        FakeHelper::Script script;
        std::string message;
    } cases[] = {
        {"another variant than expected", answers(frame(opened)), "root helper operation failed"},
        {"closed after reading the request", answers(""),
         "root helper I/O failed: unexpected end of file"},
        {"closed inside the answer", answers(frame("{}").replace(0, 4, "\0\0\0\x10", 4)),
         "root helper I/O failed: early eof"},
        {"answer length 0", answers(std::string(4, '\0')), "root helper frame is invalid"},
        {"answer length past the limit", answers(std::string("\x00\x30\x00\x01", 4)),
         "root helper frame is invalid"},
        {"undecodable answer", answers(frame(R"({"result":"Closed"})")),
         "root helper response could not be decoded: unknown variant `Closed`, expected one of " +
             answer_tags() + " at line 1 column 18"},
        {"answer with trailing characters", answers(frame(R"({"result":"closed"} x)")),
         "root helper response could not be decoded: trailing characters at line 1 column 21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHelper helper(c.script);
        auto closed = run(exchange<response::Closed>(
            helper.path(), request::Close{kOwner, kSession, std::nullopt}));
        ASSERT_FALSE(closed);
        EXPECT_EQ(error_text(closed.error()), c.message);
    }
}

TEST(Client, WithoutAHelperEveryCallIsUnavailable) {
    test_support::TempDir dir;
    // A socket file nobody listens on any more.
    const auto stale = dir / "stale.sock";
    {
        const int fd = test_support::listening_socket(stale);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const struct {
        const char* name;
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {"no socket file", dir / "absent.sock",
         "root helper is unavailable: No such file or directory (os error 2)"},
        {"nothing listening", stale,
         "root helper is unavailable: Connection refused (os error 111)"},
        {"path too long for a socket address", dir / std::string(200, 'x'),
         "root helper is unavailable: File name too long (os error 36)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id =
            run(exchange<response::Opened>(c.path, request::Open{kOwner, 80, 24, std::nullopt}));
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().kind(), RootHelperErrorKind::Unavailable);
        EXPECT_EQ(error_text(id.error()), c.message);
    }
}

TEST(Client, ARequestOverTheFrameLimitIsNotSent) {
    FakeHelper helper(answers(frame(R"({"result":"accepted"})")));
    // Every byte 255 is written as "255,": far more than 3 MiB of body.
    auto written = run(exchange<response::Accepted>(
        helper.path(), request::Write{kOwner, kSession, Bytes(1'000'000, 255), std::nullopt}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), RootHelperErrorKind::FrameTooLarge);
    EXPECT_EQ(error_text(written.error()), "root helper frame is invalid");
    // The helper saw a connection that closed without a frame.
    EXPECT_FALSE(helper.received());
}

TEST(Client, AWriteTheHelperDoesNotTakeIsBounded) {
    // The helper takes the connection but never reads it; the request is larger than what the
    // socket buffers hold.
    FakeHelper helper([](int fd, FakeHelper&) {
        // Holds the connection, unread, until the client gives up and closes it.
        pollfd hang_up{fd, POLLRDHUP, 0};
        static_cast<void>(::poll(&hang_up, 1, 30'000));
    });
    RootHelperRequest request = request::Write{kOwner, kSession, Bytes(700'000, 255), std::nullopt};
    auto response = run(send_request(helper.path(), std::move(request),
                                     ClientBounds{.connect = 5s, .write = 200ms}));
    ASSERT_FALSE(response);
    EXPECT_EQ(error_text(response.error()),
              "root helper I/O failed: Connection timed out (os error 110)");
}

TEST(Client, TheExpectRuleByItself) {
    using Code = RootHelperFailureCode;
    EXPECT_EQ(expect<response::Closed>(RootHelperResponse{failure(Code::Capacity)}).error().kind(),
              RootHelperErrorKind::Capacity);
    EXPECT_EQ(expect<response::Closed>(RootHelperResponse{response::Accepted{}}).error().kind(),
              RootHelperErrorKind::Failed);
    EXPECT_TRUE(expect<response::Closed>(RootHelperResponse{response::Closed{}}));
    EXPECT_EQ(expect<response::Closed>(
                  RootHelperError{RootHelperErrorKind::Unavailable, Cause::os_errno(ENOENT)})
                  .error()
                  .kind(),
              RootHelperErrorKind::Unavailable);
}

}  // namespace
}  // namespace quorvane::root_helper
