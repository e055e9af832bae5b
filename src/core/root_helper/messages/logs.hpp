#pragma once

// The journal messages: the newest entries of a query.

#include "core/base/json/codec.hpp"
#include "core/payloads/logs_records.hpp"
#include "core/root_helper/messages/shared.hpp"

namespace quorvane::root_helper {

namespace response {

struct LogsListing {
    payloads::LogsListingPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct LogsQuery {
    using Answer = response::LogsListing;
    payloads::LogsQueryPayload query;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::LogsQuery> {
    using T = root_helper::request::LogsQuery;
    static constexpr std::string_view name = "LogsQuery";
    static constexpr std::string_view tag = "logs_query";
    static constexpr auto fields = std::make_tuple(field("query", &T::query));
};
template <>
struct Record<root_helper::response::LogsListing>
    : RootHelperPayloadRecord<root_helper::response::LogsListing> {
    static constexpr std::string_view name = "LogsListing";
    static constexpr std::string_view tag = "logs_listing";
};

}  // namespace quorvane::json
