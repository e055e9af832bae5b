#pragma once

// The one message the helper sends back on a connection: the answer its request is paired with
// (messages/<area>.hpp), or `failure` with a code and nothing else. A JSON object tagged by
// "result"; the decoder lists the tags in the order of the alternatives.

#include "core/base/distinct_variant.hpp"
#include "core/base/json/codec.hpp"
#include "core/root_helper/request.hpp"
#include "core/root_helper/root_helper_failure_code.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace quorvane::root_helper {

namespace response {

// The only form in which an error crosses the socket.
struct Failure {
    RootHelperFailureCode code = RootHelperFailureCode::Failed;
};

}  // namespace response

// Every request's answer once, in the order of the requests, then `failure`. The order is not on
// the wire (the tag is), but the decoder's message for an unknown tag lists the tags in it.
using RootHelperResponse = base::AnswersOf<RootHelperRequest, response::Failure>;

inline RootHelperResponse failure(RootHelperFailureCode code) {
    return response::Failure{code};
}

// The response's wire tag, e.g. "file_listing".
std::string_view result_tag(const RootHelperResponse& response) noexcept;

// The compact frame body. It cannot fail for any value the executor produces.
std::string encode_response(const RootHelperResponse& response);

// The response of one received frame body, or the decoder's error, whose message is what the
// daemon's `Decode` error shows.
json::ReadResult<RootHelperResponse> decode_response(std::string_view body);

}  // namespace quorvane::root_helper

namespace quorvane::json {

template <>
struct Enum<root_helper::RootHelperFailureCode> {
    using C = root_helper::RootHelperFailureCode;
    static constexpr auto values = std::to_array<EnumName<C>>({
        {C::NotFound, root_helper::wire_name(C::NotFound)},
        {C::Forbidden, root_helper::wire_name(C::Forbidden)},
        {C::Capacity, root_helper::wire_name(C::Capacity)},
        {C::AlreadyExists, root_helper::wire_name(C::AlreadyExists)},
        {C::Invalid, root_helper::wire_name(C::Invalid)},
        {C::Failed, root_helper::wire_name(C::Failed)},
    });
};

template <>
struct Record<root_helper::response::Failure> {
    using T = root_helper::response::Failure;
    static constexpr std::string_view name = "Failure";
    static constexpr std::string_view tag = "failure";
    static constexpr auto fields = std::make_tuple(field("code", &T::code));
};

template <>
struct Variant<root_helper::RootHelperResponse> {
    static constexpr std::string_view name = "RootHelperResponse";
    static constexpr std::string_view tag = "result";
};

}  // namespace quorvane::json
