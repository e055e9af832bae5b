#include "core/storage/list_storage.hpp"

#include "core/base/text_cleaning.hpp"
#include "core/base/unicode.hpp"
#include "core/validation/storage_rules.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <utility>

namespace quorvane::storage {
namespace {

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto kept = base::trim_unicode_whitespace(*text);
    if (kept.empty()) return std::nullopt;
    return std::string(kept);
}

std::vector<std::string> split_options(std::string_view options) {
    std::vector<std::string> pieces;
    while (true) {
        const std::size_t comma = options.find(',');
        const auto piece = options.substr(0, comma);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return pieces;
}

template <class T>
Result<T> read_tool_output(std::string_view output) {
    auto read = json::read<T>(output, json::kToolOutputReading);
    if (!read) return StorageError{StorageErrorKind::Json, Cause::text(read.error().message())};
    return std::move(*read);
}

}  // namespace

std::string storage_id(std::initializer_list<std::string_view> texts) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    bool first = true;
    for (const auto text : texts) {
        if (!first) ok = ok && EVP_DigestUpdate(context, "\0", 1) == 1;
        ok = ok && EVP_DigestUpdate(context, text.data(), text.size()) == 1;
        first = false;
    }
    ok = ok && EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) throw std::bad_alloc();  // SHA-256 fails only when memory is exhausted
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

std::optional<payloads::StorageMountPayload> mount_from_findmnt(const FindmntRecord& record) {
    if (!record.size || !record.used || !record.avail) return std::nullopt;
    payloads::StorageMountPayload mount;
    // The UUID names the filesystem even when it is empty; only its absence falls back.
    const std::string_view key = record.uuid ? std::string_view(*record.uuid) : record.source;
    mount.id = storage_id({key, record.target, record.fstype});
    mount.source = record.source;
    mount.target = base::shown_field(record.target);
    mount.filesystem_type = record.fstype;
    if (record.uuid && !record.uuid->empty()) mount.filesystem_uuid = record.uuid;
    mount.total_bytes = *record.size;
    mount.used_bytes = *record.used;
    mount.available_bytes = *record.avail;
    mount.options = split_options(record.options);
    mount.read_only = std::ranges::find(mount.options, "ro") != mount.options.end();
    return mount;
}

std::optional<payloads::StorageDevicePayload> device_from_lsblk(const LsblkRecord& record) {
    if (!record.size) return std::nullopt;
    payloads::StorageDevicePayload device;
    const std::string_view key = record.uuid ? std::string_view(*record.uuid) : record.path;
    device.id = storage_id({key, record.type});
    device.path = record.path;
    device.parent_name = trimmed(record.pkname);
    device.device_type = record.type;
    device.filesystem_type = trimmed(record.fstype);
    device.filesystem_uuid = trimmed(record.uuid);
    device.size_bytes = *record.size;
    if (record.mountpoints) {
        for (const auto& point : *record.mountpoints) {
            if (point && !point->empty()) device.mount_points.push_back(base::shown_field(*point));
        }
        std::ranges::sort(device.mount_points);
        const auto repeated = std::ranges::unique(device.mount_points);
        device.mount_points.erase(repeated.begin(), repeated.end());
    }
    device.read_only = record.ro;
    device.removable = record.rm;
    device.model = trimmed(record.model);
    device.transport = trimmed(record.tran);
    return device;
}

Result<payloads::StorageListingPayload> list_storage(std::string_view findmnt_output,
                                                     std::string_view lsblk_output) {
    auto filesystems = read_tool_output<FindmntListing>(findmnt_output);
    if (!filesystems) return filesystems.error();
    auto blockdevices = read_tool_output<LsblkListing>(lsblk_output);
    if (!blockdevices) return blockdevices.error();
    const auto& mount_records = filesystems->filesystems;
    const auto& device_records = blockdevices->blockdevices;

    payloads::StorageListingPayload listing;
    for (const auto& record : mount_records) {
        if (auto mount = mount_from_findmnt(record)) listing.mounts.push_back(std::move(*mount));
    }
    for (const auto& record : device_records) {
        if (auto device = device_from_lsblk(record)) listing.devices.push_back(std::move(*device));
    }
    // lsblk splits a mount point at a line feed, and the pieces after the first are no paths:
    // they are left out, not the device. A disk bound into many places (container runtimes,
    // bind mounts) has more mount points than a device record holds: the smallest are kept.
    // Either way `truncated` tells of the others.
    bool points_cut = false;
    for (auto& device : listing.devices) {
        const auto split_off = std::erase_if(device.mount_points, [](const std::string& point) {
            return !validation::is_listed_mount_point(point);
        });
        points_cut = points_cut || split_off > 0;
        if (device.mount_points.size() > validation::kMaxDeviceMountPoints) {
            device.mount_points.resize(validation::kMaxDeviceMountPoints);
            points_cut = true;
        }
    }
    // A record that breaks its rule is left out before the lists are sorted, merged and cut.
    const auto left_out = validation::leave_out_invalid_storage(listing);
    std::ranges::stable_sort(listing.mounts, {}, &payloads::StorageMountPayload::target);
    std::ranges::stable_sort(listing.devices, {}, &payloads::StorageDevicePayload::path);

    // A filesystem mounted twice on one target (stacked) gives the same mount twice.
    std::unordered_set<std::string> seen;
    std::erase_if(listing.mounts, [&](const auto& mount) { return !seen.insert(mount.id).second; });
    // Members of one RAID1, multipath paths and the devices of one btrfs share a filesystem
    // UUID; each of them is named by its own path. The same path twice is one device.
    seen.clear();
    std::erase_if(listing.devices, [&](auto& device) {
        if (seen.insert(device.id).second) return false;
        device.id = storage_id({device.path, device.device_type});
        return !seen.insert(device.id).second;
    });

    listing.truncated = points_cut || left_out.any() ||
                        listing.mounts.size() != mount_records.size() ||
                        listing.devices.size() != device_records.size() ||
                        listing.mounts.size() > kMaxMounts || listing.devices.size() > kMaxDevices;
    if (listing.mounts.size() > kMaxMounts) listing.mounts.resize(kMaxMounts);
    if (listing.devices.size() > kMaxDevices) listing.devices.resize(kMaxDevices);
    if (auto checked = validation::validate_storage_listing(listing); !checked) {
        return StorageError{StorageErrorKind::Validation, Cause::text(checked.error().message())};
    }
    return listing;
}

}  // namespace quorvane::storage
