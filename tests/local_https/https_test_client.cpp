#include "https_test_client.hpp"

#include "core/base/ascii.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "client/http1.hpp"
#include "client/tls_connection.hpp"

namespace quorvane::test_support {
namespace {

// One TLS connection to 127.0.0.1 with a 30 s bound on every read and write: a request served
// through a per-user worker starts the sanitized executable under runuser, which alone takes
// seconds on a loaded machine.
class TestConnection {
public:
    TestConnection(std::uint16_t port, const std::string& alpn) {
        client::TlsConnection::Options options;
        options.host = "127.0.0.1";
        options.port = port;
        options.alpn = alpn;
        options.io_timeout = std::chrono::seconds(30);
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

struct H2Client {
    nghttp2_session* session = nullptr;
    std::map<int32_t, ClientResponse> responses;
    int open = 0;
    bool goaway = false;
    std::vector<std::string> bodies;  // request bodies, kept alive while sent
    std::map<int32_t, std::pair<const std::string*, std::size_t>> sending;
};

ssize_t read_request_body(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length,
                          uint32_t* flags, nghttp2_data_source*, void* user) {
    auto& client = *static_cast<H2Client*>(user);
    auto& [body, offset] = client.sending[stream_id];
    const std::size_t n = std::min(length, body->size() - offset);
    std::memcpy(buf, body->data() + offset, n);
    offset += n;
    if (offset == body->size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

}  // namespace

std::string ClientResponse::header(const std::string& name) const {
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
        if (!request.body.empty() || request.method == "POST") {
            text += "content-length: " + std::to_string(request.body.size()) + "\r\n";
        }
        text += "\r\n" + request.body;
        auto response = reader.exchange(text);
        if (!response) {
            result.error = response.error().message();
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

    H2Client client;
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks,
        [](nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
           const uint8_t* value, size_t valuelen, uint8_t, void* user) -> int {
            auto& c = *static_cast<H2Client*>(user);
            std::string n(reinterpret_cast<const char*>(name), namelen);
            std::string v(reinterpret_cast<const char*>(value), valuelen);
            auto& response = c.responses[frame->hd.stream_id];
            if (n == ":status") {
                response.status = std::stoi(v);
            } else {
                response.headers.emplace_back(std::move(n), std::move(v));
            }
            return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks,
        [](nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
           void* user) -> int {
            static_cast<H2Client*>(user)->responses[stream_id].body.append(
                reinterpret_cast<const char*>(data), len);
            return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, [](nghttp2_session*, int32_t, uint32_t, void* user) -> int {
            --static_cast<H2Client*>(user)->open;
            return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        callbacks, [](nghttp2_session*, const nghttp2_frame* frame, void* user) -> int {
            if (frame->hd.type == NGHTTP2_GOAWAY) static_cast<H2Client*>(user)->goaway = true;
            return 0;
        });
    nghttp2_session_client_new(&client.session, callbacks, &client);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(client.session, NGHTTP2_FLAG_NONE, nullptr, 0);

    client.bodies.reserve(requests.size());
    std::vector<int32_t> ids;
    for (const auto& request : requests) {
        std::vector<std::pair<std::string, std::string>> fields = {{":method", request.method},
                                                                   {":scheme", "https"},
                                                                   {":authority", "localhost"},
                                                                   {":path", request.target}};
        for (const auto& h : request.headers)
            fields.emplace_back(base::to_ascii_lower(h.first), h.second);
        std::vector<nghttp2_nv> nva;
        for (auto& [n, v] : fields) {
            nva.push_back({reinterpret_cast<uint8_t*>(n.data()),
                           reinterpret_cast<uint8_t*>(v.data()), n.size(), v.size(),
                           NGHTTP2_NV_FLAG_NONE});
        }
        client.bodies.push_back(request.body);
        nghttp2_data_provider provider{};
        provider.read_callback = &read_request_body;
        const bool has_body = !request.body.empty();
        const int32_t id = nghttp2_submit_request(client.session, nullptr, nva.data(), nva.size(),
                                                  has_body ? &provider : nullptr, nullptr);
        if (has_body) client.sending[id] = {&client.bodies.back(), 0};
        ids.push_back(id);
        ++client.open;
    }

    while (client.open > 0) {
        const uint8_t* data = nullptr;
        std::string out;
        for (ssize_t n; (n = nghttp2_session_mem_send(client.session, &data)) > 0;) {
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        if (!connection.write(out)) {
            result.error = "write failed";
            break;
        }
        if (client.open == 0) break;
        std::string in = connection.read();
        if (in.empty()) {
            result.error = "connection ended with streams open";
            break;
        }
        if (nghttp2_session_mem_recv(client.session, reinterpret_cast<const uint8_t*>(in.data()),
                                     in.size()) < 0) {
            result.error = "protocol error";
            break;
        }
    }
    // A GOAWAY that follows the last response is read too, within a short bound.
    if (result.error.empty() && !client.goaway) {
        nghttp2_session_terminate_session(client.session, NGHTTP2_NO_ERROR);
    }
    for (int32_t id : ids) result.responses.push_back(client.responses[id]);
    result.goaway = client.goaway;
    nghttp2_session_del(client.session);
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
    if (!impl_->connection) return true;
    SSL* ssl = impl_->connection->native_handle();
    if (SSL_pending(ssl) > 0) return true;
    pollfd entry{SSL_get_fd(ssl), POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

std::optional<std::string> RawTlsClient::read_until_closed() {
    if (!impl_->connection) return std::string();
    std::string received;
    char buffer[16384];
    for (;;) {
        const auto before = std::chrono::steady_clock::now();
        const auto n = impl_->connection->read_some(buffer, sizeof buffer);
        if (n && *n == 0) return received;
        if (!n) {
            // An error soon after the read began is the server's close; one after the bound is
            // the bound.
            const auto waited = std::chrono::steady_clock::now() - before;
            if (waited < impl_->read_bound - std::chrono::milliseconds(500)) return received;
            return std::nullopt;
        }
        received.append(buffer, *n);
    }
}

void RawTlsClient::abort() {
    if (!impl_->connection) return;
    const int fd = SSL_get_fd(impl_->connection->native_handle());
    ::shutdown(fd, SHUT_RDWR);
}

std::string http2_preface() {
    return "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + http2_frame(0x4, 0, 0, "");
}

std::string http2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                        const std::string& payload) {
    std::string frame;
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
std::string hpack_literal(const std::string& name, const std::string& value) {
    std::string out(1, '\0');
    out.push_back(static_cast<char>(name.size()));
    out += name;
    out.push_back(static_cast<char>(value.size()));
    out += value;
    return out;
}

}  // namespace

std::string http2_headers(std::uint32_t stream, const std::string& method, const std::string& path,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          bool end_stream, const std::string& more_hpack) {
    std::string block = hpack_literal(":method", method) + hpack_literal(":scheme", "https") +
                        hpack_literal(":authority", "localhost") + hpack_literal(":path", path);
    for (const auto& [name, value] : headers) block += hpack_literal(name, value);
    block += more_hpack;
    const std::uint8_t flags = 0x4 | (end_stream ? 0x1 : 0x0);
    return http2_frame(0x1, flags, stream, block);
}

std::string http2_settings(const std::vector<std::pair<std::uint16_t, std::uint32_t>>& entries) {
    std::string payload;
    for (const auto& [id, value] : entries) {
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
    for (const auto& frame : frames) taken += 9 + frame.payload.size();
    bytes.erase(0, taken);
    return frames;
}

std::vector<Http2Frame> http2_frames(const std::string& bytes) {
    std::vector<Http2Frame> frames;
    std::size_t at = 0;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    while (at + 9 <= bytes.size()) {
        const std::size_t length =
            (std::size_t{byte(at)} << 16) | (std::size_t{byte(at + 1)} << 8) | byte(at + 2);
        if (at + 9 + length > bytes.size()) break;
        Http2Frame frame;
        frame.type = byte(at + 3);
        frame.flags = byte(at + 4);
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
