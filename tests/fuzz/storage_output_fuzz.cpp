// Feeds one input to the storage listing as findmnt's and as lsblk's JSON (each beside a valid
// output of the other tool). A refusal is `Json` or `Validation`; a listing made passes the
// storage listing rule, keeps its caps and writes back to itself.
#include "core/storage/list_storage.hpp"
#include "core/validation/storage_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/round_trip.hpp"

namespace storage = quorvane::storage;

namespace {

constexpr std::string_view kFindmnt =
    R"({"filesystems":[{"source":"/dev/sda1","target":"/","fstype":"ext4","uuid":null,)"
    R"("size":1000,"used":10,"avail":990,"options":"rw"}]})";
constexpr std::string_view kLsblk =
    R"({"blockdevices":[{"path":"/dev/sda","pkname":null,"type":"disk","fstype":null,)"
    R"("uuid":null,"size":1000,"mountpoints":[null],"ro":false,"rm":false,"model":null,)"
    R"("tran":null}]})";

void check(std::string_view findmnt, std::string_view lsblk) {
    auto listing = storage::list_storage(findmnt, lsblk);
    if (!listing) {
        const auto kind = listing.error().kind();
        if (kind != storage::StorageErrorKind::Json &&
            kind != storage::StorageErrorKind::Validation) {
            std::abort();
        }
        return;
    }
    if (listing->mounts.size() > storage::kMaxMounts ||
        listing->devices.size() > storage::kMaxDevices ||
        !quorvane::validation::validate_storage_listing(*listing)) {
        std::abort();
    }
    quorvane::fuzz::expect_writes_back(*listing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, kLsblk);
    check(kFindmnt, text);
    return 0;
}
