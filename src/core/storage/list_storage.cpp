#include "core/storage/list_storage.hpp"

#include "core/base/text_cleaning.hpp"
#include "core/base/unicode.hpp"
#include "core/validation/storage_rules.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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

// Each findmnt record as the device it mounts and its target, both as printed. A source names
// its device up to any "[", behind which findmnt shows the mounted directory (a bind mount, a
// btrfs subvolume).
using MountedTargets = std::set<std::pair<std::string_view, std::string_view>>;

MountedTargets mounted_targets(const std::vector<FindmntRecord>& records) {
    MountedTargets targets;
    for (const auto& record : records) {
        const std::string_view source = record.source;
        targets.emplace(source.substr(0, source.find('[')), record.target);
    }
    return targets;
}

// The device's mount points that findmnt confirms, shown as a mount's target is, sorted and
// made unique. lsblk splits a mount point at a line feed, and a piece may look like another path
// ("/mnt/x\n/etc" gives "/mnt/x" and "/etc"): a point is kept only when it is "[SWAP]" or,
// byte for byte, the target of a mount of this very device. `left_out` is set when any other
// point was dropped.
std::vector<std::string> confirmed_mount_points(const LsblkRecord& record,
                                                const MountedTargets& targets, bool& left_out) {
    std::vector<std::string> points;
    if (!record.mountpoints) return points;
    for (const auto& point : *record.mountpoints) {
        if (!point || point->empty()) continue;  // not mounted
        const bool confirmed = *point == "[SWAP]" ||
                               (point->starts_with('/') && targets.contains({record.path, *point}));
        if (confirmed) {
            points.push_back(base::shown_field(*point));
        } else {
            left_out = true;
        }
    }
    std::ranges::sort(points);
    const auto repeated = std::ranges::unique(points);
    points.erase(repeated.begin(), repeated.end());
    return points;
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
    // A mount point findmnt does not confirm is left out, not the device. A disk bound into many
    // places (container runtimes, bind mounts) has more mount points than a device record holds:
    // the smallest are kept. Either way `truncated` tells of the others.
    const auto targets = mounted_targets(mount_records);
    bool points_cut = false;
    for (const auto& record : device_records) {
        auto device = device_from_lsblk(record);
        if (!device) continue;
        device->mount_points = confirmed_mount_points(record, targets, points_cut);
        listing.devices.push_back(std::move(*device));
    }
    for (auto& device : listing.devices) {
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
