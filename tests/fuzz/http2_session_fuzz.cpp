// Feeds arbitrary bytes to the HTTP/2 session's callbacks as a LAN peer's connection would bring
// them (preface, frames, HPACK), each completed request answered at once. Nothing may crash; the
// requests keep the body and header limits (bytes and fields) and carry no body when the body was
// refused.
#include "core/local_https/session.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace lh = quorvane::local_https;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const lh::HttpResponse answer{
        .status = 200,
        .headers = {{"Content-Type", "application/json"}, {"Connection", "close"}},
        .body = R"({"ok":true})"};
    auto requests = lh::read_http2_requests(bytes, answer);
    if (!requests) return 0;
    for (const auto& request : *requests) {
        if (request.body.size() > lh::kBodyLimit) std::abort();
        if (request.body_status != lh::BodyStatus::Complete && !request.body.empty()) std::abort();
        // Each field is charged 32 bytes beyond its name and value, :method and :path included.
        constexpr std::size_t kFieldOverhead = 32;
        std::size_t header_bytes =
            request.method.size() + request.target.size() + 2 * kFieldOverhead;
        for (const auto& header : request.headers) {
            if (header.name.starts_with(':')) std::abort();  // pseudo-headers are not headers
            header_bytes += header.name.size() + header.value.size() + kFieldOverhead;
        }
        if (header_bytes > lh::kHeaderLimit) std::abort();
        if (request.headers.size() > lh::ServerLimits{}.max_header_fields) std::abort();
    }
    return 0;
}
