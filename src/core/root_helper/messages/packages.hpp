#pragma once

// The package messages: the queries and the one dnf run of an action.

#include "core/base/json/codec.hpp"
#include "core/payloads/packages_records.hpp"
#include "core/root_helper/messages/shared.hpp"

namespace quorvane::root_helper {

namespace response {

struct PackagesListing {
    payloads::PackagesListingPayload payload;
};
struct PackageExecution {
    payloads::PackageExecutionPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct PackagesQuery {
    using Answer = response::PackagesListing;
    payloads::PackagesQueryPayload query;
};
struct PackageAction {
    using Answer = response::PackageExecution;
    payloads::PackageActionPayload request;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::PackagesQuery> {
    using T = root_helper::request::PackagesQuery;
    static constexpr std::string_view name = "PackagesQuery";
    static constexpr std::string_view tag = "packages_query";
    static constexpr auto fields = std::make_tuple(field("query", &T::query));
};
template <>
struct Record<root_helper::request::PackageAction> {
    using T = root_helper::request::PackageAction;
    static constexpr std::string_view name = "PackageAction";
    static constexpr std::string_view tag = "package_action";
    static constexpr auto fields = std::make_tuple(field("request", &T::request));
};
template <>
struct Record<root_helper::response::PackagesListing>
    : RootHelperPayloadRecord<root_helper::response::PackagesListing> {
    static constexpr std::string_view name = "PackagesListing";
    static constexpr std::string_view tag = "packages_listing";
};
template <>
struct Record<root_helper::response::PackageExecution>
    : RootHelperPayloadRecord<root_helper::response::PackageExecution> {
    static constexpr std::string_view name = "PackageExecution";
    static constexpr std::string_view tag = "package_execution";
};

}  // namespace quorvane::json
