// Feeds arbitrary bytes to the HTTP/1.1 request reader as a LAN peer's connection would bring
// them. A request it makes keeps the body, header and field limits, carries no body when the body
// was refused, and one read whole writes back (framing headers replaced by its length) to bytes
// that read to the same request.
#include "core/local_https/http1_request.hpp"
#include "core/local_https/https_server.hpp"

#include <boost/beast/core/string.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace lh = quorvane::local_https;

namespace {

const std::size_t kMaxFields = lh::ServerLimits{}.max_header_fields;

bool framing(std::string_view name) {
    return boost::beast::iequals(name, "content-length") ||
           boost::beast::iequals(name, "transfer-encoding");
}

std::vector<quorvane::protocol::Header> without_framing(
    const std::vector<quorvane::protocol::Header>& headers) {
    std::vector<quorvane::protocol::Header> kept;
    for (const auto& header : headers) {
        if (!framing(header.name)) kept.push_back(header);
    }
    return kept;
}

std::string write_again(const lh::HttpRequest& request) {
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    for (const auto& header : without_framing(request.headers)) {
        text += header.name + ": " + header.value + "\r\n";
    }
    text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n";
    return text + request.body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto request = lh::read_http1_request(bytes, kMaxFields);
    if (!request) return 0;
    if (request->headers.size() > kMaxFields) std::abort();
    if (request->method.empty() || request->target.empty()) std::abort();
    if (request->body.size() > lh::kBodyLimit) std::abort();
    if (request->body_status != lh::BodyStatus::Complete && !request->body.empty()) std::abort();
    if ((request->body_status == lh::BodyStatus::Unreadable) == request->body_error.empty()) {
        std::abort();
    }
    std::size_t header_bytes = 0;
    for (const auto& header : request->headers)
        header_bytes += header.name.size() + header.value.size();
    if (header_bytes > lh::kHeaderLimit) std::abort();
    if (!request->target.starts_with(request->path())) std::abort();

    if (request->body_status == lh::BodyStatus::Complete) {
        // Written again with its length field, which it may not have carried.
        auto again = lh::read_http1_request(write_again(*request), kMaxFields + 1);
        if (!again || again->body_status != lh::BodyStatus::Complete ||
            again->method != request->method || again->target != request->target ||
            again->body != request->body ||
            without_framing(again->headers) != without_framing(request->headers)) {
            std::abort();
        }
    }
    return 0;
}
