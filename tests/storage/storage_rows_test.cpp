// The storage listing through the real helper, the failure codes of the storage errors, and the
// trim of a storage listing to one frame.

#include "core/root_helper_server/operations/storage_rows.hpp"

#include "core/root_helper_server/executor.hpp"
#include "core/root_helper_server/frame_fit.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>

#include "support/helper_exchange.hpp"
#include "support/root_helper_process.hpp"

namespace quorvane::root_helper_server {
namespace response = root_helper::response;
using root_helper::kMaxFrameBody;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperResponse;

namespace {

using test_support::ask;
using test_support::Helper;
using test_support::with_tools;

// The request goes as JSON to a real helper process whose reachable tools the test picks, so one
// helper can list and the other cannot.
TEST(StorageOperations, ListsThroughTheHelper) {
    Helper helper(with_tools({"findmnt", "lsblk"}));
    auto listing = ask(helper, R"({"operation":"storage_list"})");
    ASSERT_EQ(listing.at("result"), "storage_listing") << boost::json::serialize(listing);
    EXPECT_TRUE(listing.at("payload").at("devices").is_array());
    EXPECT_TRUE(listing.at("payload").at("mounts").is_array());

    // Without lsblk in reach the listing fails as a whole.
    Helper without(with_tools({"findmnt"}));
    // findmnt alone would give the mounts, but no partial listing comes back: the answer carries a
    // failure code in place of a result.
    auto failed = ask(without, R"({"operation":"storage_list"})");
    EXPECT_EQ(failed.at("code"), "failed");
}

// A tool that fails, prints too much or prints bad JSON is a failure of the operation, while a
// validation error is the one kind here reported as invalid.
TEST(ExecutorFailureCodes, StorageErrors) {
    using Code = RootHelperFailureCode;
    using S = storage::StorageErrorKind;
    for (const auto kind : {S::FindmntFailed, S::LsblkFailed, S::Json, S::FindmntOutputTooLarge,
                            S::LsblkOutputTooLarge, S::Io}) {
        EXPECT_EQ(failure_code(kind), Code::Failed);
    }
    EXPECT_EQ(failure_code(S::Validation), Code::Invalid);
}

// The trim gives up mounts before devices. The three devices are tiny, while the mounts are made
// so large that they cannot all stay, so what remains shows which list was cut.
TEST(FrameFit, AStorageListingKeepsDevicesFirst) {
    payloads::StorageListingPayload listing;
    for (int i = 0; i < 3; ++i) {
        payloads::StorageDevicePayload device;
        device.id = std::string(64, 'a');
        device.path = "/dev/d" + std::to_string(i);
        device.device_type = "disk";
        listing.devices.push_back(device);
    }
    for (int i = 0; i < 512; ++i) {
        payloads::StorageMountPayload mount;
        mount.id = std::string(64, 'b');
        mount.source = "/dev/d0";
        // Each target is 4,001 bytes long. With the options below, about 3,470 bytes of text, and
        // the 64-byte id, one mount passes 7,500 bytes, and 512 of them pass 3.8 million before
        // any JSON punctuation.
        mount.target = "/" + std::string(4'000, static_cast<char>('a' + i % 26));
        mount.filesystem_type = "ext4";
        for (int o = 0; o < 128; ++o) {
            mount.options.push_back(std::to_string(o) + "=" + std::string(24, 'x'));
        }
        listing.mounts.push_back(mount);
    }
    const auto fitted = fit_storage_listing(listing);
    EXPECT_TRUE(fitted.payload.truncated);
    EXPECT_EQ(fitted.payload.devices.size(), 3u);
    // Both bounds are strict: the trim must drop some mounts, yet dropping all of them to be sure
    // of fitting would fail too.
    EXPECT_GT(fitted.payload.mounts.size(), 0u);
    EXPECT_LT(fitted.payload.mounts.size(), 512u);
    // The size is taken of the whole response, since the wrapping around the payload counts
    // against the frame as well.
    EXPECT_LE(encoded_size(RootHelperResponse(fitted)), kMaxFrameBody);
    // With room for two entries only, the first two devices stay.
    response::StorageListing two;
    two.payload.devices = {listing.devices[0], listing.devices[1]};
    two.payload.truncated = true;
    // The limit is exactly the encoded size of a truncated listing with two devices. The flag is
    // set in that model because it is part of the encoded bytes. A third device or a single mount
    // would go over the limit, so neither can stay.
    const auto tiny = fit_storage_listing(listing, encoded_size(RootHelperResponse(two)));
    EXPECT_EQ(tiny.payload.devices.size(), 2u);
    EXPECT_TRUE(tiny.payload.mounts.empty());
}

}  // namespace
}  // namespace quorvane::root_helper_server
