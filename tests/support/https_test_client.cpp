#include "support/https_test_client.hpp"

#include "core/base/ascii.hpp"

#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>

#include "client/http1.hpp"
#include "client/http2.hpp"
#include "client/tls_connection.hpp"

namespace quorvane::test_support {
namespace {

// One TLS connection to 127.0.0.1 with kExchangeBound on every read and write.
class TestConnection {
public:
    // A failed connect leaves connection_ empty and the reason in error_. The caller must check
    // error() first, because connection(), write() and read() dereference connection_ unchecked.
    TestConnection(std::uint16_t port, const std::string& alpn) {
        client::TlsConnection::Options options;
        options.host = "127.0.0.1";
        options.port = port;
        options.alpn = alpn;
        options.io_timeout = kExchangeBound;
        auto connected = client::TlsConnection::connect(options);
        if (!connected) {
            error_ = connected.error().message();
            return;
        }
        connection_.emplace(std::move(*connected));
    }

    const std::string& error() const { return error_; }
    std::string alpn() const { return connection_ ? connection_->alpn() : std::string(); }
    client::TlsConnection& connection() { return *connection_; }

    bool write(const std::string& bytes) { return bool(connection_->write_all(bytes)); }
    // Some bytes; empty at the end of the stream, on an error or after the read bound.
    std::string read() {
        char buffer[16384];
        const auto n = connection_->read_some(buffer, sizeof buffer);
        if (!n) return {};
        return std::string(buffer, *n);
    }

private:
    std::optional<client::TlsConnection> connection_;
    std::string error_;
};

// One request of an exchange and its answer as it arrives.
struct PendingRequest : client::Http2Stream {
    ClientResponse response;
};

// The answers of an exchange, gathered from the session's events.
class Answers final : public client::Http2Events {
public:
    void on_header(client::Http2Stream& stream, std::string_view name,
                   std::string_view value) override {
        // The cast holds because http2_exchange submits only PendingRequest objects as streams.
        auto& response = static_cast<PendingRequest&>(stream).response;
        // The status goes to its own field and stays out of the headers. Text that is not a number
        // leaves it at 0.
        if (name == ":status") {
            int status = 0;
            std::from_chars(value.data(), value.data() + value.size(), status);
            response.status = status;
        } else {
            response.headers.emplace_back(std::string(name), std::string(value));
        }
    }
    void on_data(client::Http2Stream& stream, std::string_view bytes) override {
        static_cast<PendingRequest&>(stream).response.body.append(bytes);
    }
    // Counts a stream down however it ended. The error code is ignored, so a stream that was reset
    // leaves whatever part of its response had arrived.
    void on_close(client::Http2Stream&, std::uint32_t) override { --open; }

    int open = 0;  // streams not yet closed
};

}  // namespace

std::string ClientResponse::header(const std::string& name) const {
    // The first match wins when a header is repeated. A missing header and one with an empty value
    // both give an empty string.
    for (const auto& [n, v] : headers) {
        if (base::equals_ignoring_ascii_case(n, name)) return v;
    }
    return {};
}

ExchangeResult http1_exchange(std::uint16_t port, const std::vector<ClientRequest>& requests,
                              const std::string& alpn) {
    ExchangeResult result;
    TestConnection connection(port, alpn);
    if (!connection.error().empty()) {
        result.error = connection.error();
        return result;
    }
    result.alpn = connection.alpn();
    client::Http1Reader reader(connection.connection());
    for (const auto& request : requests) {
        std::string text =
            request.method + " " + request.target + " HTTP/1.1\r\nhost: localhost\r\n";
        for (const auto& [n, v] : request.headers) text += n + ": " + v + "\r\n";
        // A POST without a body still states content-length: 0, while a GET without one sends no
        // length at all.
        if (!request.body.empty() || request.method == "POST") {
            text += "content-length: " + std::to_string(request.body.size()) + "\r\n";
        }
        text += "\r\n" + request.body;
        auto response = reader.exchange(text);
        if (!response) {
            result.error = response.error().message();
            // The responses received before the failure stay in the result, so their number tells
            // which request failed.
            return result;
        }
        result.responses.push_back(
            {response->status, std::move(response->body), std::move(response->headers)});
    }
    return result;
}

ExchangeResult http2_exchange(std::uint16_t port, const std::vector<ClientRequest>& requests,
                              bool prior_knowledge) {
    ExchangeResult result;
    TestConnection connection(port, prior_knowledge ? "" : "h2");
    if (!connection.error().empty()) {
        result.error = connection.error();
        return result;
    }
    result.alpn = connection.alpn();

    Answers answers;
    // Declared before the session, which points into them until it is ended.
    std::vector<PendingRequest> pending(requests.size());
    client::Http2Session session(answers);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        std::vector<std::string> names;  // the header names in lower case
        // Reserving room for all names keeps the references that emplace_back returns valid while
        // later names are added.
        names.reserve(request.headers.size());
        // HTTP/2 wants the pseudo-headers before the regular fields, and field names in lower
        // case, hence the conversion below.
        std::vector<client::Http2Field> fields = {{":method", request.method},
                                                  {":scheme", "https"},
                                                  {":authority", "localhost"},
                                                  {":path", request.target}};
        for (const auto& [name, value] : request.headers) {
            fields.push_back({names.emplace_back(base::to_ascii_lower(name)), value});
        }
        pending[i].outgoing_body = request.body;
        // The session keeps the address of pending[i], which stays put because the vector got its
        // full size at the start. A negative id is an nghttp2 error code; the stream is then not
        // counted as open, and the function returns without any responses.
        if (const std::int32_t id = session.submit(fields, pending[i]); id < 0) {
            result.error = std::string("request refused: ") + nghttp2_strerror(id);
            return result;
        }
        ++answers.open;
    }

    // Each round sends what the session has ready, then reads once and feeds the bytes back. The
    // session's callbacks run inside these calls and lower answers.open, which ends the loop.
    while (answers.open > 0) {
        std::string out;
        if (!session.produce(out)) {
            result.error = "protocol error";
            break;
        }
        if (!connection.write(out)) {
            result.error = "write failed";
            break;
        }
        // Streams may also close while output is produced. A read now could wait for the full
        // bound with no answer left to come.
        if (answers.open == 0) break;
        std::string in = connection.read();
        if (in.empty()) {
            result.error = "connection ended with streams open";
            break;
        }
        if (!session.consume(in)) {
            result.error = "protocol error";
            break;
        }
    }
    // A GOAWAY that follows the last response is read too, within a short bound.
    if (result.error.empty() && !session.goaway_received()) session.terminate();
    // One response per request, in request order and not in order of arrival. After an error in
    // the loop they are still handed over, and a request that got no answer has status 0.
    for (auto& request : pending) result.responses.push_back(std::move(request.response));
    result.goaway = session.goaway_received();
    return result;
}

}  // namespace quorvane::test_support

namespace quorvane::test_support {

struct RawTlsClient::Impl {
    std::optional<client::TlsConnection> connection;
    std::string error;
    std::chrono::seconds read_bound{10};
};

RawTlsClient::RawTlsClient(std::uint16_t port, const std::string& alpn,
                           std::chrono::seconds read_bound, const std::string& source)
    : impl_(std::make_unique<Impl>()) {
    impl_->read_bound = read_bound;
    client::TlsConnection::Options options;
    options.host = "127.0.0.1";
    options.port = port;
    options.alpn = alpn;
    options.io_timeout = read_bound;
    options.source_address = source;
    auto connected = client::TlsConnection::connect(options);
    if (!connected) {
        impl_->error = connected.error().message();
        // An empty error() means success to the caller, so a failure without a message gets a text
        // of its own.
        if (impl_->error.empty()) impl_->error = "handshake failed";
        return;
    }
    impl_->connection.emplace(std::move(*connected));
}

RawTlsClient::~RawTlsClient() = default;
RawTlsClient::RawTlsClient(RawTlsClient&&) noexcept = default;

const std::string& RawTlsClient::error() const {
    return impl_->error;
}

bool RawTlsClient::write(const std::string& bytes) {
    // Without a connection this gives false, so a test may write without checking error() first.
    return impl_->connection && bool(impl_->connection->write_all(bytes));
}

std::string RawTlsClient::read_some() {
    if (!impl_->connection) return {};
    char buffer[16384];
    const auto n = impl_->connection->read_some(buffer, sizeof buffer);
    if (!n) return {};
    return std::string(buffer, *n);
}

bool RawTlsClient::readable(std::chrono::milliseconds wait) {
    // Without a connection read_some() returns its empty end at once, so there is nothing to wait
    // for.
    if (!impl_->connection) return true;
    SSL* ssl = impl_->connection->native_handle();
    // OpenSSL may already hold decrypted bytes from an earlier record. The socket can be silent
    // then, and poll alone would miss them.
    if (SSL_pending(ssl) > 0) return true;
    pollfd entry{SSL_get_fd(ssl), POLLIN, 0};
    // A hangup or a socket error also makes poll return a positive count, so the end of the
    // connection counts as readable.
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

std::optional<std::string> RawTlsClient::read_until_closed() {
    if (!impl_->connection) return std::string();
    std::string received;
    char buffer[16384];
    // The bound applies to each read afresh, so a server that keeps sending can hold this loop
    // longer than read_bound in total.
    for (;;) {
        const auto before = std::chrono::steady_clock::now();
        const auto n = impl_->connection->read_some(buffer, sizeof buffer);
        if (n && *n == 0) return received;
        if (!n) {
            // An error soon after the read began is the server's close; one after the bound is
            // the bound.
            const auto waited = std::chrono::steady_clock::now() - before;
            // With a bound of 10 s, an error after 2 s is below 9.5 s and returns the bytes so
            // far; one after 10 s returns nullopt. The half second allows for a timeout that is
            // measured slightly short.
            if (waited < impl_->read_bound - std::chrono::milliseconds(500)) return received;
            return std::nullopt;
        }
        received.append(buffer, *n);
    }
}

void RawTlsClient::abort() {
    if (!impl_->connection) return;
    // The socket is shut down but not closed, so the connection object keeps a valid descriptor to
    // release later.
    const int fd = SSL_get_fd(impl_->connection->native_handle());
    ::shutdown(fd, SHUT_RDWR);
}

std::string http2_preface() {
    // The fixed text is 24 bytes long and the empty SETTINGS frame on stream 0 adds 9, which makes
    // 33 bytes.
    return "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + http2_frame(0x4, 0, 0, "");
}

std::string http2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                        const std::string& payload) {
    std::string frame;
    // The length field has 24 bits, high byte first, so a payload must stay below 16777216 bytes.
    // A payload of 300 bytes is written as 00 01 2c.
    const auto length = static_cast<std::uint32_t>(payload.size());
    frame.push_back(static_cast<char>((length >> 16) & 0xff));
    frame.push_back(static_cast<char>((length >> 8) & 0xff));
    frame.push_back(static_cast<char>(length & 0xff));
    frame.push_back(static_cast<char>(type));
    frame.push_back(static_cast<char>(flags));
    for (int shift = 24; shift >= 0; shift -= 8) {
        const std::uint32_t mask = shift == 24 ? 0x7f : 0xff;  // the reserved bit stays clear
        frame.push_back(static_cast<char>((stream >> shift) & mask));
    }
    return frame + payload;
}

namespace {

// A literal header field without indexing, new name, both strings raw (lengths under 127).
// A string's length as an HPACK integer with a 7-bit prefix (RFC 7541 section 5.1), no Huffman
// coding, followed by the string.
void hpack_string(std::string& out, const std::string& text) {
    // Lengths up to 126 fit in one byte, whose clear top bit also says that the text is not
    // Huffman coded. From 127 on, 7f comes first and the rest follows in groups of 7 bits, lowest
    // first, with the top bit set on all but the last. For 300 the rest is 173, which gives 7f ad
    // 01; for exactly 127 it is 0, which gives 7f 00.
    std::size_t length = text.size();
    if (length < 0x7f) {
        out.push_back(static_cast<char>(length));
    } else {
        out.push_back(static_cast<char>(0x7f));
        for (length -= 0x7f; length >= 0x80; length >>= 7) {
            out.push_back(static_cast<char>((length & 0x7f) | 0x80));
        }
        out.push_back(static_cast<char>(length));
    }
    out += text;
}

std::string hpack_literal(const std::string& name, const std::string& value) {
    // The zero byte marks a literal that is not indexed and whose name is spelled out. It is built
    // by count because a string made from the literal "\0" would be empty.
    std::string out(1, '\0');
    hpack_string(out, name);
    hpack_string(out, value);
    return out;
}

}  // namespace

std::string http2_headers(std::uint32_t stream, const std::string& method, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          bool end_stream, const std::string& more_hpack) {
    // The pseudo-headers come first, as HTTP/2 requires. The caller's headers follow with their
    // names unchanged, so a test can also send names that http2_exchange would put in lower case.
    std::string block = hpack_literal(":method", method) + hpack_literal(":scheme", "https") +
                        hpack_literal(":authority", "localhost") + hpack_literal(":path", path);
    for (const auto& [name, value] : headers) block += hpack_literal(name, value);
    block += more_hpack;
    // END_HEADERS is always set because the whole block travels in this one frame. The flags are
    // 0x5 for a request without a body and 0x4 when DATA frames are to follow.
    const std::uint8_t flags = 0x4 | (end_stream ? 0x1 : 0x0);
    return http2_frame(0x1, flags, stream, block);
}

std::string http2_settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
    std::string payload;
    for (const auto& [id, value] : entries) {
        // Each entry takes 6 bytes, high bytes first: identifier 4 with value 65535 becomes 00 04
        // 00 00 ff ff. Order and duplicates are kept as given, and no entries give an empty frame.
        payload.push_back(static_cast<char>(id >> 8));
        payload.push_back(static_cast<char>(id & 0xff));
        for (int shift = 24; shift >= 0; shift -= 8)
            payload.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    return http2_frame(0x4, 0, 0, payload);
}

std::vector<Http2Frame> take_http2_frames(std::string& bytes) {
    auto frames = http2_frames(bytes);
    std::size_t taken = 0;
    // Each whole frame took its 9-byte header and its payload. If 40 bytes hold one frame with a
    // 17-byte payload, 26 are removed and the remaining 14 wait for the rest of their frame.
    for (const auto& frame : frames) taken += 9 + frame.payload.size();
    bytes.erase(0, taken);
    return frames;
}

std::vector<Http2Frame> http2_frames(const std::string& bytes) {
    std::vector<Http2Frame> frames;
    std::size_t at = 0;
    // A plain char may be signed, so without this cast a byte such as 0xff would turn negative and
    // spoil the shifts below.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    while (at + 9 <= bytes.size()) {
        const std::size_t length =
            (std::size_t{byte(at)} << 16) | (std::size_t{byte(at + 1)} << 8) | byte(at + 2);
        // The payload has not fully arrived, so parsing stops before this frame. With fewer than 9
        // bytes left the loop ends in the same way, before the header is read.
        if (at + 9 + length > bytes.size()) break;
        Http2Frame frame;
        frame.type = byte(at + 3);
        frame.flags = byte(at + 4);
        // The top bit is reserved and not part of the stream number, so it is masked off.
        frame.stream = ((std::uint32_t{byte(at + 5)} & 0x7f) << 24) |
                       (std::uint32_t{byte(at + 6)} << 16) | (std::uint32_t{byte(at + 7)} << 8) |
                       byte(at + 8);
        frame.payload = bytes.substr(at + 9, length);
        frames.push_back(std::move(frame));
        at += 9 + length;
    }
    return frames;
}

}  // namespace quorvane::test_support
