// The two host lines on real pipes: the request line's exact bytes, the reply line's bounds,
// and which replies read as what.

#include "core/desktop_session/host_lines.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace quorvane::desktop_session {
namespace {

using namespace std::chrono_literals;

// Owns both ends of a pipe and closes whichever are still open when it goes. Tests close one end
// early to signal the end of the stream or a reader that has left.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) ::close(read);
        // Marks the end as closed, so the destructor does not close the same number again after it
        // may have been given to another descriptor.
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// Returns at the end of the stream, which comes only when the write end is closed; a caller that
// leaves it open waits here forever.
std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(HostRequestLine, IsOneCompactObjectWithTheTokenBesideThePayload) {
    Pipe pipe;
    // The token holds a newline and a control byte on purpose: both must come out escaped, or the
    // request would no longer be a single line. The \x01 escape ends before "two" because t is not
    // a hex digit.
    payloads::DesktopSessionRequest request{
        .payload = {.session_id = *base::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100"),
                    .execution_user = "alice",
                    .offer_sdp = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n",
                    .width = 1920,
                    .height = 1080,
                    .frames_per_second = 30,
                    .bitrate = 4'000'000},
        .restore_token = "line one\nline \x01two"};
    std::string got;
    std::thread reader([&] { got = drain(pipe.read); });
    ASSERT_TRUE(write_host_request(pipe.write, request));
    // Has to come before the join, since the reader thread finishes only at the end of the stream.
    pipe.close_write();
    reader.join();
    EXPECT_EQ(got, R"({"payload":{"session_id":"0f0e0d0c-0b0a-4908-8706-050403020100",)"
                   R"("execution_user":"alice","offer_sdp":"v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n",)"
                   R"("width":1920,"height":1080,"frames_per_second":30,"bitrate":4000000},)"
                   R"("restore_token":"line one\nline \u0001two"})"
                   "\n");

    // Without a token the member is still written, as null, and not left out.
    request.restore_token.reset();
    // No reader thread is needed this time: the line is short enough to sit in the pipe until
    // drain collects it.
    Pipe second;
    ASSERT_TRUE(write_host_request(second.write, request));
    second.close_write();
    EXPECT_TRUE(drain(second.read)
                    .ends_with(R"("restore_token":null})"
                               "\n"));
}

// Writing to a pipe with no reader raises SIGPIPE, which by default ends the process, so reaching
// the assertions at all is part of what is tested.
TEST(HostRequestLine, AHostThatClosedItsInputIsAnIoErrorNotASignal) {
    Pipe pipe;
    pipe.close_read();
    auto written = write_host_request(pipe.write, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), DesktopErrorKind::Io);
}

TEST(HostReplyLine, IsBoundedInLengthAndTime) {
    // The size counts the newline: 65,535 spaces and a newline make 65,536 bytes and pass, and one
    // space more is refused. A stream that ends without a newline still gives a line. Where close
    // is false the write end stays open, so only the deadline can end the read.
    const struct {
        const char* name;
        std::string bytes;
        bool close;
        std::optional<DesktopErrorKind> error;
        std::size_t want_size;
    } cases[] = {
        {"exactly 65,536 bytes with its newline", std::string(65'535, ' ') + "\n", true,
         std::nullopt, 65'536},
        {"65,537 bytes with its newline", std::string(65'536, ' ') + "\n", true,
         DesktopErrorKind::HostProtocol, 0},
        {"65,536 bytes and the end of the stream", std::string(65'536, ' '), true, std::nullopt,
         65'536},
        {"a second line is not read", "{}\n{\"error\":\"x\"}\n", true, std::nullopt, 3},
        {"the end of the stream at once", "", true, std::nullopt, 0},
        {"not UTF-8", "{\"error\":\"\xff\"}\n", true, DesktopErrorKind::Io, 0},
        {"silence past the deadline", "{\"started\":", false, DesktopErrorKind::HostProtocol, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        // Writes from a thread because the longest case may be more than the pipe can hold, and a
        // write made before the read would then block forever.
        std::thread writer([&] {
            std::string_view rest = c.bytes;
            while (!rest.empty()) {
                const ssize_t n = ::write(pipe.write, rest.data(), rest.size());
                if (n <= 0) break;
                // A write may take only part of the bytes, so the loop goes on with what is left.
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            if (c.close) pipe.close_write();
        });
        const auto line = read_host_line(pipe.read, 300ms);
        // Closed before the join, so that a writer still blocked on a full pipe is released
        // instead of being waited for.
        pipe.close_read();
        writer.join();
        if (c.error) {
            ASSERT_FALSE(line);
            EXPECT_EQ(line.error().kind(), *c.error);
        } else {
            ASSERT_TRUE(line) << line.error().message();
            EXPECT_EQ(line->size(), c.want_size);
        }
    }
}

// The parser reports what the line holds and does not judge it: a result beside an error parses
// with both set, and an empty object with neither. Choosing between them is left to the start.
// Unknown keys are ignored, but a repeated key or an unknown backend fails the whole line. The
// empty line is what read_host_line returns when the stream ends at once, and it fails here as
// Json.
TEST(HostReplyLine, ReadsAsResultErrorOrNeither) {
    const std::string started =
        R"({"session_id":"0f0e0d0c-0b0a-4908-8706-050403020100","answer_sdp":"v=0","backend":"wayland_portal","codec":"h264"})";
    const struct {
        const char* name;
        std::string line;
        bool parses;
        bool has_started;
        bool has_error;
    } cases[] = {
        {"empty line", "", false, false, false},
        {"empty object", "{}\n", true, false, false},
        {"both null", R"({"started":null,"error":null})", true, false, false},
        {"with whitespace and an unknown key", "  {\"extra\":[1],\"error\":\"denied\"}  \n", true,
         false, true},
        {"a result and a token", R"({"restore_token":"t","started":)" + started + "}\n", true, true,
         false},
        {"both a result and an error", R"({"started":)" + started + R"(,"error":"no"})", true, true,
         true},
        {"an unknown backend",
         R"({"started":{"session_id":"0f0e0d0c-0b0a-4908-8706-050403020100","answer_sdp":"v=0","backend":"vnc","codec":"h264"}})",
         false, false, false},
        {"a repeated key", R"({"error":"a","error":"b"})", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = parse_host_reply(c.line);
        // Stops the test on a mismatch, so the lines below look at an error or a value only where
        // the table expects one.
        ASSERT_EQ(static_cast<bool>(reply), c.parses);
        if (!reply) {
            EXPECT_EQ(reply.error().kind(), DesktopErrorKind::Json);
            continue;
        }
        EXPECT_EQ(reply->started.has_value(), c.has_started);
        EXPECT_EQ(reply->error.has_value(), c.has_error);
    }
}

}  // namespace
}  // namespace quorvane::desktop_session
