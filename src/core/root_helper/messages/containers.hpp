#pragma once

// The container messages: a login user's own containers, listed by a worker as that user, and
// root's; both are answered with the same listing.

#include "core/base/json/codec.hpp"
#include "core/payloads/containers_records.hpp"
#include "core/root_helper/messages/shared.hpp"

#include <string>

namespace quorvane::root_helper {

namespace response {

struct ContainersListing {
    payloads::ContainersListingPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct ContainersList {
    using Answer = response::ContainersListing;
    std::string execution_user;  // required here
};
struct RootContainersList {
    using Answer = response::ContainersListing;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::ContainersList> {
    using T = root_helper::request::ContainersList;
    static constexpr std::string_view name = "ContainersList";
    static constexpr std::string_view tag = "containers_list";
    static constexpr auto fields = std::make_tuple(field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::RootContainersList> {
    static constexpr std::string_view name = "RootContainersList";
    static constexpr std::string_view tag = "root_containers_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::response::ContainersListing>
    : RootHelperPayloadRecord<root_helper::response::ContainersListing> {
    static constexpr std::string_view name = "ContainersListing";
    static constexpr std::string_view tag = "containers_listing";
};

}  // namespace quorvane::json
