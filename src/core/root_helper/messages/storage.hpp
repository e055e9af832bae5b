#pragma once

// The storage messages: block devices and mounted filesystems.

#include "core/base/json/codec.hpp"
#include "core/payloads/storage_records.hpp"
#include "core/root_helper/messages/shared.hpp"

namespace quorvane::root_helper {

namespace response {

struct StorageListing {
    payloads::StorageListingPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct StorageList {
    using Answer = response::StorageListing;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::StorageList> {
    static constexpr std::string_view name = "StorageList";
    static constexpr std::string_view tag = "storage_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::response::StorageListing>
    : RootHelperPayloadRecord<root_helper::response::StorageListing> {
    static constexpr std::string_view name = "StorageListing";
    static constexpr std::string_view tag = "storage_listing";
};

}  // namespace quorvane::json
