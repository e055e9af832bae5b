#include "core/payloads/storage_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace quorvane::payloads {
namespace {

constexpr std::string_view kDisk =
    R"({"id":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
    R"("path":"/dev/sda","parent_name":null,"device_type":"disk","filesystem_type":null,)"
    R"("filesystem_uuid":null,"size_bytes":500107862016,"mount_points":[],"read_only":false,)"
    R"("removable":false,"model":"Samsung SSD 860","transport":"sata"})";

constexpr std::string_view kBoot =
    R"({"id":"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752",)"
    R"("source":"/dev/sda1","target":"/boot","filesystem_type":"xfs","filesystem_uuid":null,)"
    R"("total_bytes":18446744073709551615,"used_bytes":0,"available_bytes":1,)"
    R"("options":["rw","relatime"],"read_only":false})";

TEST(StoragePayloads, RoundTrips) {
    expect_round_trip<StorageListingPayload>(R"({"devices":[],"mounts":[],"truncated":false})");
    expect_round_trip<StorageListingPayload>(std::string(R"({"devices":[)") + std::string(kDisk) +
                                             R"(],"mounts":[)" + std::string(kBoot) +
                                             R"(],"truncated":true})");
    expect_round_trip<StorageDevicePayload>(
        R"({"id":"ab","path":"/dev/sda2","parent_name":"sda","device_type":"part",)"
        R"("filesystem_type":"swap","filesystem_uuid":"5f3c8f2e","size_bytes":0,)"
        R"("mount_points":["[SWAP]"],"read_only":true,"removable":true,"model":null,)"
        R"("transport":null})");
}

TEST(StoragePayloads, ReadingForms) {
    EXPECT_EQ(rewritten<StorageListPayload>("{}"), "{}");
    EXPECT_EQ(rewritten<StorageListPayload>("[]"), "{}");
    EXPECT_EQ(rewritten<StorageListPayload>("[1]"),
              "error: invalid length 1, expected struct StorageListPayload with 0 elements");
    EXPECT_EQ(rewritten<StorageListPayload>("null"),
              "error: invalid type: unit value, expected struct StorageListPayload");

    // The optional texts of a device may be left out; size and mount points may not.
    std::string without_model(kDisk);
    without_model.replace(without_model.find(R"("model":"Samsung SSD 860",)"),
                          std::string_view(R"("model":"Samsung SSD 860",)").size(), "");
    EXPECT_EQ(rewritten<StorageDevicePayload>(without_model),
              std::string(kDisk).replace(std::string(kDisk).find(R"("Samsung SSD 860")"),
                                         std::string_view(R"("Samsung SSD 860")").size(), "null"));
    std::string without_size(kDisk);
    without_size.replace(without_size.find(R"("size_bytes":500107862016,)"),
                         std::string_view(R"("size_bytes":500107862016,)").size(), "");
    EXPECT_EQ(rewritten<StorageDevicePayload>(without_size), "error: missing field `size_bytes`");
    std::string without_points(kDisk);
    without_points.replace(without_points.find(R"("mount_points":[],)"),
                           std::string_view(R"("mount_points":[],)").size(), "");
    EXPECT_EQ(rewritten<StorageDevicePayload>(without_points),
              "error: missing field `mount_points`");

    // An extra member beside `truncated` is skipped.
    EXPECT_EQ(rewritten<StorageListingPayload>(
                  R"({"devices":[],"mounts":[],"truncated":false,"generation":7})"),
              R"({"devices":[],"mounts":[],"truncated":false})");
    EXPECT_EQ(rewritten<StorageListingPayload>(R"([[],[]])"),
              "error: invalid length 2, expected struct StorageListingPayload with 3 elements");
    EXPECT_EQ(rewritten<StorageMountPayload>(R"(["x","s","/t","ext4",null,1,2,3,null,false])"),
              "error: invalid type: unit value, expected a sequence");
}

}  // namespace
}  // namespace quorvane::payloads
