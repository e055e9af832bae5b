#include "https_test_client.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>

namespace quorvane::test_support {
namespace {

std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// One TLS connection to 127.0.0.1 on a blocking socket with a 10 s read bound.
class TlsConnection {
public:
    TlsConnection(std::uint16_t port, const std::string& alpn) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        if (!alpn.empty()) {
            SSL_CTX_set_alpn_protos(ctx_, reinterpret_cast<const unsigned char*>(alpn.data()),
                                    static_cast<unsigned int>(alpn.size()));
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            error_ = "connect failed";
            return;
        }
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) {
            error_ = "handshake failed";
            return;
        }
        const unsigned char* name = nullptr;
        unsigned int length = 0;
        SSL_get0_alpn_selected(ssl_, &name, &length);
        if (name != nullptr) alpn_.assign(reinterpret_cast<const char*>(name), length);
    }
    ~TlsConnection() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    const std::string& error() const { return error_; }
    const std::string& alpn() const { return alpn_; }

    bool write(const std::string& bytes) {
        return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                                    static_cast<int>(bytes.size());
    }
    // Some bytes; empty at the end of the stream, on an error or after the read bound.
    std::string read() {
        char buffer[16384];
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n <= 0) return {};
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    std::string error_;
    std::string alpn_;
};

// Parses one HTTP/1.1 response with a Content-Length from the front of `data`; false while
// incomplete.
bool take_http1_response(std::string& data, ClientResponse& out) {
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::string head = data.substr(0, end);
    ClientResponse response;
    response.status = std::stoi(head.substr(9, 3));
    std::size_t line = head.find("\r\n");
    std::size_t length = 0;
    while (line != std::string::npos) {
        const std::size_t next = head.find("\r\n", line + 2);
        const std::string field =
            head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
        const auto colon = field.find(':');
        if (colon != std::string::npos) {
            std::string name = lower(field.substr(0, colon));
            std::string value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (name == "content-length") length = std::stoul(value);
            response.headers.emplace_back(std::move(name), std::move(value));
        }
        line = next;
    }
    if (data.size() < end + 4 + length) return false;
    response.body = data.substr(end + 4, length);
    data.erase(0, end + 4 + length);
    out = std::move(response);
    return true;
}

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
        if (n == lower(name)) return v;
    }
    return {};
}

ExchangeResult http1_exchange(std::uint16_t port, const std::vector<ClientRequest>& requests,
                              const std::string& alpn) {
    ExchangeResult result;
    TlsConnection connection(port, alpn);
    if (!connection.error().empty()) {
        result.error = connection.error();
        return result;
    }
    result.alpn = connection.alpn();
    std::string pending;
    for (const auto& request : requests) {
        std::string text =
            request.method + " " + request.target + " HTTP/1.1\r\nhost: localhost\r\n";
        for (const auto& [n, v] : request.headers) text += n + ": " + v + "\r\n";
        if (!request.body.empty() || request.method == "POST") {
            text += "content-length: " + std::to_string(request.body.size()) + "\r\n";
        }
        text += "\r\n" + request.body;
        if (!connection.write(text)) {
            result.error = "write failed";
            return result;
        }
        ClientResponse response;
        while (!take_http1_response(pending, response)) {
            std::string more = connection.read();
            if (more.empty()) {
                result.error = "connection ended before the response";
                return result;
            }
            pending += more;
        }
        result.responses.push_back(std::move(response));
    }
    return result;
}

ExchangeResult http2_exchange(std::uint16_t port, const std::vector<ClientRequest>& requests,
                              bool prior_knowledge) {
    ExchangeResult result;
    TlsConnection connection(port, prior_knowledge ? std::string() : std::string("\x02h2", 3));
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
        for (const auto& h : request.headers) fields.emplace_back(lower(h.first), h.second);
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
