#include "client/http1.hpp"

#include "core/base/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quorvane::client {
namespace {

constexpr std::size_t kMaxHeadBytes = 65536;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

ClientError http_error(std::string text) {
    return client_error(ClientErrorKind::Http, std::move(text));
}

}  // namespace

std::string http1_request(std::string_view method, std::string_view host, std::string_view path,
                          const std::vector<Header>& headers, std::string_view body,
                          bool keep_alive) {
    std::string out;
    out.reserve(256 + body.size());
    out.append(method).append(" ").append(path).append(" HTTP/1.1\r\nhost: ");
    out.append(host).append("\r\n");
    for (const auto& [name, value] : headers) out.append(name).append(": ").append(value) += "\r\n";
    if (method != "GET" || !body.empty()) {
        out.append("content-type: application/json\r\ncontent-length: ");
        out.append(std::to_string(body.size())).append("\r\n");
    }
    if (!keep_alive) out.append("connection: close\r\n");
    out.append("\r\n").append(body);
    return out;
}

Result<bool> Http1Reader::fill() {
    char chunk[16384];
    auto got = connection_.read_some(chunk, sizeof chunk);
    if (!got) return got.error();
    buffer_.append(chunk, *got);
    return *got > 0;
}

Result<HttpResponse> Http1Reader::read() {
    std::size_t head_end = std::string::npos;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (buffer_.size() > kMaxHeadBytes) return http_error("response head too long");
        auto more = fill();
        if (!more) return more.error();
        if (!*more) return http_error("connection closed before a response");
    }
    HttpResponse response;
    std::string_view head(buffer_.data(), head_end);
    const auto line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12) {
        return http_error("not an HTTP/1.1 status line");
    }
    const auto code = status_line.substr(9, 3);
    if (std::from_chars(code.data(), code.data() + 3, response.status).ec != std::errc{}) {
        return http_error("bad status code");
    }
    std::optional<std::size_t> length;
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return http_error("bad header line");
        auto& [name, value] = response.headers.emplace_back(
            base::to_ascii_lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
        if (name == "transfer-encoding") return http_error("chunked responses are not read");
        if (name == "content-length") {
            std::size_t n = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc{} ||
                n > kMaxBodyBytes) {
                return http_error("bad content-length");
            }
            length = n;
        }
    }
    buffer_.erase(0, head_end + 4);
    if (length) {
        while (buffer_.size() < *length) {
            auto more = fill();
            if (!more) return more.error();
            if (!*more) return http_error("connection closed inside the body");
        }
        response.body = buffer_.substr(0, *length);
        buffer_.erase(0, *length);
    } else {
        for (;;) {
            auto more = fill();
            if (!more) return more.error();
            if (!*more) break;
            if (buffer_.size() > kMaxBodyBytes) return http_error("body too long");
        }
        response.body = std::move(buffer_);
        buffer_.clear();
    }
    return response;
}

Result<HttpResponse> Http1Reader::exchange(std::string_view request) {
    const auto sent = connection_.write_all(request);
    auto response = read();
    if (!sent && !response) return sent.error();
    return response;
}

Result<HttpResponse> exchange_once(const TlsConnection::Options& options, std::string_view method,
                                   std::string_view path, const std::vector<Header>& headers,
                                   std::string_view body, std::string* certificate_sha256) {
    auto connection = TlsConnection::connect(options);
    if (!connection) return connection.error();
    if (certificate_sha256 != nullptr) *certificate_sha256 = connection->certificate_sha256();
    const std::string host = options.host + ":" + std::to_string(options.port);
    Http1Reader reader(*connection);
    return reader.exchange(http1_request(method, host, path, headers, body, false));
}

}  // namespace quorvane::client
