#pragma once

// The storage listing from the two tools' outputs: a pure function, no command runs here.

#include "core/payloads/storage_records.hpp"
#include "core/storage/storage_error.hpp"
#include "core/storage/tool_records.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane::storage {

inline constexpr std::size_t kMaxDevices = 512;
inline constexpr std::size_t kMaxMounts = 512;

// The mount of one findmnt record; nothing when a size member is absent. The id is made of the
// bytes findmnt printed; the target is shown, every control character and byte sequence that
// is not UTF-8 as U+FFFD. The other texts are copied as printed, for the record rule to judge.
std::optional<payloads::StorageMountPayload> mount_from_findmnt(const FindmntRecord& record);
// The device of one lsblk record without its mount points (the listing takes those that findmnt
// confirms); nothing when its size is absent. The id is made of the bytes lsblk printed.
std::optional<payloads::StorageDevicePayload> device_from_lsblk(const LsblkRecord& record);

// The 64 lower-case hexadecimal digits of SHA-256 over the texts joined by 0x00 bytes.
std::string storage_id(std::initializer_list<std::string_view> texts);

// Reads both outputs (findmnt's first; an error in it leaves lsblk's unread), maps the records,
// sorts mounts by target and devices by path (bytewise, stable), and settles repeated ids: a
// device whose id an earlier device has is named by its path instead, and one that then still
// repeats (the same device listed again) is left out; a mount whose id an earlier mount has is
// left out. A device keeps the mount points that are "[SWAP]" or, byte for byte, the target of
// a findmnt record whose source (up to any "[") is the device's path, shown as a mount's target
// is, sorted and made unique, the first 32 of them. `truncated` tells of every record and mount
// point left out and of lists cut to 512. The listing is checked by the storage listing rule.
Result<payloads::StorageListingPayload> list_storage(std::string_view findmnt_output,
                                                     std::string_view lsblk_output);

}  // namespace quorvane::storage
