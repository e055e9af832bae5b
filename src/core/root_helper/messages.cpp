#include "core/root_helper/request.hpp"
#include "core/root_helper/response.hpp"

namespace quorvane::root_helper {
namespace {

// Both message sets are read as helper-socket messages: every string must be UTF-8, enumerations
// may also come as an object whose single key is the word (with null or {} as its value), and
// nesting stops at 127 levels, skipped values included.
constexpr json::ReadOptions kSocketMessage{
    .mode = json::Mode::Tree, .enum_object_form = true, .max_depth = 127};

// Both writers start with room for 128 bytes and grow from there.
constexpr std::size_t kFirstCapacity = 128;

template <class V>
std::string encode(const V& value) {
    std::string out;
    out.reserve(kFirstCapacity);
    json::write_to(out, value);
    return out;
}

}  // namespace

std::string_view operation_tag(const RootHelperRequest& request) noexcept {
    return json::variant_tags<RootHelperRequest>()[request.index()];
}

std::string_view result_tag(const RootHelperResponse& response) noexcept {
    return json::variant_tags<RootHelperResponse>()[response.index()];
}

std::string encode_request(const RootHelperRequest& request) {
    return encode(request);
}

std::optional<RootHelperRequest> decode_request(std::string_view body) {
    auto request = json::read<RootHelperRequest>(body, kSocketMessage);
    if (!request) return std::nullopt;
    return std::move(*request);
}

std::string encode_response(const RootHelperResponse& response) {
    return encode(response);
}

json::ReadResult<RootHelperResponse> decode_response(std::string_view body) {
    return json::read<RootHelperResponse>(body, kSocketMessage);
}

}  // namespace quorvane::root_helper
