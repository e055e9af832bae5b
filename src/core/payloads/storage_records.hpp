#pragma once

#include "core/base/json/codec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace quorvane::payloads {

// The request of a storage listing: a record without fields.
struct StorageListPayload {};

struct StorageDevicePayload {
    std::string id;
    std::string path;
    std::optional<std::string> parent_name;
    std::string device_type;
    std::optional<std::string> filesystem_type;
    std::optional<std::string> filesystem_uuid;
    std::uint64_t size_bytes = 0;
    std::vector<std::string> mount_points;
    bool read_only = false;
    bool removable = false;
    std::optional<std::string> model;
    std::optional<std::string> transport;
};

struct StorageMountPayload {
    std::string id;
    std::string source;
    std::string target;
    std::string filesystem_type;
    std::optional<std::string> filesystem_uuid;
    std::uint64_t total_bytes = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t available_bytes = 0;
    std::vector<std::string> options;
    bool read_only = false;
};

struct StorageListingPayload {
    std::vector<StorageDevicePayload> devices;
    std::vector<StorageMountPayload> mounts;
    bool truncated = false;
};

}  // namespace quorvane::payloads

namespace quorvane::json {

template <>
struct Record<payloads::StorageListPayload> {
    static constexpr std::string_view name = "StorageListPayload";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Record<payloads::StorageDevicePayload> {
    using T = payloads::StorageDevicePayload;
    static constexpr std::string_view name = "StorageDevicePayload";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("path", &T::path), field("parent_name", &T::parent_name),
        field("device_type", &T::device_type), field("filesystem_type", &T::filesystem_type),
        field("filesystem_uuid", &T::filesystem_uuid), field("size_bytes", &T::size_bytes),
        field("mount_points", &T::mount_points), field("read_only", &T::read_only),
        field("removable", &T::removable), field("model", &T::model),
        field("transport", &T::transport));
};

template <>
struct Record<payloads::StorageMountPayload> {
    using T = payloads::StorageMountPayload;
    static constexpr std::string_view name = "StorageMountPayload";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("source", &T::source), field("target", &T::target),
        field("filesystem_type", &T::filesystem_type),
        field("filesystem_uuid", &T::filesystem_uuid), field("total_bytes", &T::total_bytes),
        field("used_bytes", &T::used_bytes), field("available_bytes", &T::available_bytes),
        field("options", &T::options), field("read_only", &T::read_only));
};

template <>
struct Record<payloads::StorageListingPayload> {
    using T = payloads::StorageListingPayload;
    static constexpr std::string_view name = "StorageListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("devices", &T::devices), field("mounts", &T::mounts),
                        field("truncated", &T::truncated));
};

}  // namespace quorvane::json
