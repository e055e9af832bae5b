// Feeds arbitrary bytes to both decoders of the root helper's socket messages. Nothing may
// crash; every body that decodes must encode to a body that decodes and encodes to the same
// bytes again.
#include "core/root_helper/request.hpp"
#include "core/root_helper/response.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace rh = quorvane::root_helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (auto request = rh::decode_request(body)) {
        const std::string text = rh::encode_request(*request);
        auto again = rh::decode_request(text);
        if (!again || again->index() != request->index() || rh::encode_request(*again) != text) {
            std::abort();
        }
    }
    if (auto response = rh::decode_response(body)) {
        const std::string text = rh::encode_response(*response);
        auto again = rh::decode_response(text);
        if (!again || rh::encode_response(*again) != text) std::abort();
    } else if (response.error().message().empty()) {
        std::abort();  // the daemon's Decode error always says why
    }
    return 0;
}
