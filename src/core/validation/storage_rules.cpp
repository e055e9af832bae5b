#include "core/validation/storage_rules.hpp"

#include "core/validation/listing_filter.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/string_set.hpp"

#include <algorithm>
#include <string_view>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxDevices = 512;
constexpr std::size_t kMaxMounts = 512;
constexpr std::size_t kMaxOptions = 128;
constexpr std::size_t kMaxOptionBytes = 256;
constexpr std::size_t kStableIdBytes = 64;

Result<> check_optional_text(const std::optional<std::string>& text, FieldPath path,
                             std::size_t max_chars) {
    if (!text) return {};
    return check_bounded_text(*text, path, max_chars);
}

// Exactly 64 hexadecimal digits, either case.
bool is_stable_id(std::string_view id) {
    if (id.size() != kStableIdBytes) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool is_mount_option(std::string_view option) {
    if (option.empty() || option.size() > kMaxOptionBytes) return false;
    return std::none_of(option.begin(), option.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f || c == ',';
    });
}

Result<> validate_device(const payloads::StorageDevicePayload& d) {
    if (!is_stable_id(d.id)) return ValidationError::invalid_field("storage.device.id");
    if (auto r = check_bounded_text(d.path, "storage.device.path", 1024); !r) return r;
    if (!d.path.starts_with("/dev/")) return ValidationError::invalid_field("storage.device.path");
    if (auto r = check_optional_text(d.parent_name, "storage.device.parent_name", 256); !r) {
        return r;
    }
    if (auto r = check_bounded_text(d.device_type, "storage.device.device_type", 64); !r) return r;
    if (auto r = check_optional_text(d.filesystem_type, "storage.device.filesystem_type", 128);
        !r) {
        return r;
    }
    if (auto r = check_optional_text(d.filesystem_uuid, "storage.device.filesystem_uuid", 256);
        !r) {
        return r;
    }
    if (auto r = check_optional_text(d.model, "storage.device.model", 256); !r) return r;
    if (auto r = check_optional_text(d.transport, "storage.device.transport", 64); !r) return r;
    if (d.mount_points.size() > kMaxDeviceMountPoints) {
        return ValidationError::too_many_values("storage.device.mount_points");
    }
    auto seen = alloc_string_set(d.mount_points.size());
    for (const auto& point : d.mount_points) {
        if (auto r = check_bounded_text(point, "storage.device.mount_points", 4096); !r) return r;
        if (!is_listed_mount_point(point)) {
            return ValidationError::invalid_field("storage.device.mount_points");
        }
        if (insert_unique_str(seen, point)) {
            return ValidationError::duplicate_value("storage.device.mount_points");
        }
    }
    return {};
}

Result<> validate_mount(const payloads::StorageMountPayload& m) {
    if (!is_stable_id(m.id)) return ValidationError::invalid_field("storage.mount.id");
    if (auto r = check_bounded_text(m.source, "storage.mount.source", 1024); !r) return r;
    if (auto r = check_bounded_text(m.target, "storage.mount.target", 4096); !r) return r;
    if (!m.target.starts_with('/')) return ValidationError::invalid_field("storage.mount.target");
    if (auto r = check_bounded_text(m.filesystem_type, "storage.mount.filesystem_type", 128); !r) {
        return r;
    }
    if (auto r = check_optional_text(m.filesystem_uuid, "storage.mount.filesystem_uuid", 256); !r) {
        return r;
    }
    // One path for the three conditions.
    if (m.used_bytes > m.total_bytes || m.available_bytes > m.total_bytes ||
        m.options.size() > kMaxOptions) {
        return ValidationError::invalid_field("storage.mount.capacity");
    }
    auto seen = alloc_string_set(m.options.size());
    bool has_ro = false;
    for (const auto& option : m.options) {
        if (!is_mount_option(option))
            return ValidationError::invalid_field("storage.mount.options");
        if (insert_unique_str(seen, option)) {
            return ValidationError::duplicate_value("storage.mount.options");
        }
        has_ro = has_ro || option == "ro";
    }
    if (m.read_only != has_ro) return ValidationError::invalid_field("storage.mount.read_only");
    return {};
}

}  // namespace

bool is_listed_mount_point(std::string_view point) noexcept {
    return point.starts_with('/') || point == "[SWAP]";
}

LeftOut leave_out_invalid_storage(payloads::StorageListingPayload& listing) {
    auto left_out = leave_out_invalid(listing.devices, validate_device);
    left_out += leave_out_invalid(listing.mounts, validate_mount);
    return left_out;
}

Result<> validate_storage_listing(const payloads::StorageListingPayload& listing) {
    if (listing.devices.size() > kMaxDevices) {
        return ValidationError::too_many_values("storage.listing.devices");
    }
    if (listing.mounts.size() > kMaxMounts) {
        return ValidationError::too_many_values("storage.listing.mounts");
    }
    auto device_ids = alloc_string_set(listing.devices.size());
    for (const auto& device : listing.devices) {
        if (auto r = validate_device(device); !r) return r;
        if (insert_unique_str(device_ids, device.id)) {
            return ValidationError::duplicate_value("storage.device.id");
        }
    }
    auto mount_ids = alloc_string_set(listing.mounts.size());
    for (const auto& mount : listing.mounts) {
        if (auto r = validate_mount(mount); !r) return r;
        if (insert_unique_str(mount_ids, mount.id)) {
            return ValidationError::duplicate_value("storage.mount.id");
        }
    }
    return {};
}

}  // namespace quorvane::validation
