#pragma once

// The network messages: the listing and one change, answered with the listing after it.

#include "core/base/json/codec.hpp"
#include "core/payloads/network_records.hpp"
#include "core/root_helper/messages/shared.hpp"

namespace quorvane::root_helper {

namespace response {

struct NetworkListing {
    payloads::NetworkListingPayload payload;
};
struct NetworkControlled {
    payloads::NetworkControlledPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct NetworkList {
    using Answer = response::NetworkListing;
};
struct NetworkControl {
    using Answer = response::NetworkControlled;
    payloads::NetworkControlPayload request;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::NetworkList> {
    static constexpr std::string_view name = "NetworkList";
    static constexpr std::string_view tag = "network_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::NetworkControl> {
    using T = root_helper::request::NetworkControl;
    static constexpr std::string_view name = "NetworkControl";
    static constexpr std::string_view tag = "network_control";
    static constexpr auto fields = std::make_tuple(field("request", &T::request));
};
template <>
struct Record<root_helper::response::NetworkListing>
    : RootHelperPayloadRecord<root_helper::response::NetworkListing> {
    static constexpr std::string_view name = "NetworkListing";
    static constexpr std::string_view tag = "network_listing";
};
template <>
struct Record<root_helper::response::NetworkControlled>
    : RootHelperPayloadRecord<root_helper::response::NetworkControlled> {
    static constexpr std::string_view name = "NetworkControlled";
    static constexpr std::string_view tag = "network_controlled";
};

}  // namespace quorvane::json
