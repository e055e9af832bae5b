#include "core/validation/storage_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rule_expectation.hpp"

namespace quorvane::validation {
namespace {

using payloads::StorageListingPayload;
using test_support::duplicate;
using test_support::invalid;
using test_support::repeated;
using test_support::RuleFailure;
using test_support::too_many;

std::string id(char digit) {
    return std::string(64, digit);
}

StorageListingPayload sample_storage() {
    StorageListingPayload l;
    l.devices.push_back({id('a'),
                         "/dev/sda",
                         {},
                         "disk",
                         {},
                         {},
                         500107862016,
                         {},
                         false,
                         false,
                         "Samsung SSD 860",
                         "sata"});
    l.devices.push_back({id('b'),
                         "/dev/sda1",
                         "sda",
                         "part",
                         "xfs",
                         "5f3c8f2e-0b4d-4a7e-9d7c-2f1e6a9b3c11",
                         1073741824,
                         {"/boot"},
                         false,
                         false,
                         {},
                         {}});
    l.devices.push_back({id('c'),
                         "/dev/sda2",
                         "sda",
                         "part",
                         "swap",
                         {},
                         8589934592,
                         {"[SWAP]"},
                         false,
                         false,
                         {},
                         {}});
    l.mounts.push_back({id('d'),
                        "/dev/sda1",
                        "/boot",
                        "xfs",
                        "5f3c8f2e-0b4d-4a7e-9d7c-2f1e6a9b3c11",
                        1000,
                        400,
                        600,
                        {"rw", "relatime"},
                        false});
    l.mounts.push_back({id('e'), "proc", "/proc", "proc", {}, 0, 0, 0, {"ro", "nosuid"}, true});
    return l;
}

TEST(ValidateStorageListing, ChecksLimitsThenDevicesThenMounts) {
    const struct {
        const char* name;
        std::function<void(StorageListingPayload&)> edit;
        std::optional<RuleFailure> want;
    } cases[] = {
        {"a sample listing", [](auto&) {}, std::nullopt},
        {"513 devices", [](auto& l) { l.devices.resize(513); },
         too_many("storage.listing.devices")},
        {"513 mounts", [](auto& l) { l.mounts.resize(513); }, too_many("storage.listing.mounts")},
        {"devices counted before mounts",
         [](auto& l) { l.devices.resize(513), l.mounts.resize(513); },
         too_many("storage.listing.devices")},
        {"device id of 63 digits", [](auto& l) { l.devices[0].id = std::string(63, 'a'); },
         invalid("storage.device.id")},
        {"device id of 65 digits", [](auto& l) { l.devices[0].id = std::string(65, 'a'); },
         invalid("storage.device.id")},
        {"device id in upper case", [](auto& l) { l.devices[0].id = std::string(64, 'F'); },
         std::nullopt},
        {"device id with a non-digit", [](auto& l) { l.devices[0].id[10] = 'g'; },
         invalid("storage.device.id")},
        {"device path outside /dev", [](auto& l) { l.devices[0].path = "/tmp/sda"; },
         invalid("storage.device.path")},
        {"device path /dev without a name", [](auto& l) { l.devices[0].path = "/dev"; },
         invalid("storage.device.path")},
        {"device path of 1025 characters",
         [](auto& l) { l.devices[0].path = "/dev/" + std::string(1020, 'x'); },
         invalid("storage.device.path")},
        {"blank parent name", [](auto& l) { l.devices[1].parent_name = " "; },
         invalid("storage.device.parent_name")},
        {"device type of 65 characters",
         [](auto& l) { l.devices[0].device_type = std::string(65, 't'); },
         invalid("storage.device.device_type")},
        {"filesystem type with a tab", [](auto& l) { l.devices[1].filesystem_type = "x\tfs"; },
         invalid("storage.device.filesystem_type")},
        {"blank filesystem uuid", [](auto& l) { l.devices[1].filesystem_uuid = ""; },
         invalid("storage.device.filesystem_uuid")},
        {"model of 257 characters", [](auto& l) { l.devices[0].model = std::string(257, 'm'); },
         invalid("storage.device.model")},
        {"transport of 65 characters",
         [](auto& l) { l.devices[0].transport = std::string(65, 't'); },
         invalid("storage.device.transport")},
        {"33 mount points", [](auto& l) { l.devices[0].mount_points = repeated(33, "/"); },
         too_many("storage.device.mount_points")},
        {"relative mount point", [](auto& l) { l.devices[1].mount_points = {"boot"}; },
         invalid("storage.device.mount_points")},
        {"swap spelled in lower case", [](auto& l) { l.devices[2].mount_points = {"[swap]"}; },
         invalid("storage.device.mount_points")},
        {"blank mount point", [](auto& l) { l.devices[1].mount_points = {""}; },
         invalid("storage.device.mount_points")},
        {"mount point listed twice",
         [](auto& l) {
             l.devices[1].mount_points = {"/a", "/a"};
         },
         duplicate("storage.device.mount_points")},
        {"same mount point on two devices", [](auto& l) { l.devices[0].mount_points = {"/boot"}; },
         std::nullopt},
        {"device id seen twice", [](auto& l) { l.devices[2].id = id('a'); },
         duplicate("storage.device.id")},
        {"device id in other case is another id", [](auto& l) { l.devices[2].id = id('A'); },
         std::nullopt},
        {"devices are checked before mounts",
         [](auto& l) { l.devices[0].path = "/x", l.mounts[0].id = ""; },
         invalid("storage.device.path")},
        {"mount id of 63 digits", [](auto& l) { l.mounts[0].id = std::string(63, 'd'); },
         invalid("storage.mount.id")},
        {"a device and a mount with the same id", [](auto& l) { l.mounts[0].id = id('a'); },
         std::nullopt},
        {"blank source", [](auto& l) { l.mounts[0].source = ""; }, invalid("storage.mount.source")},
        {"relative target", [](auto& l) { l.mounts[0].target = "boot"; },
         invalid("storage.mount.target")},
        {"blank filesystem type", [](auto& l) { l.mounts[0].filesystem_type = " "; },
         invalid("storage.mount.filesystem_type")},
        {"filesystem uuid of 257 characters",
         [](auto& l) { l.mounts[0].filesystem_uuid = std::string(257, 'u'); },
         invalid("storage.mount.filesystem_uuid")},
        {"used above total", [](auto& l) { l.mounts[0].used_bytes = 1001; },
         invalid("storage.mount.capacity")},
        {"available above total", [](auto& l) { l.mounts[0].available_bytes = 1001; },
         invalid("storage.mount.capacity")},
        {"used plus available may exceed total",
         [](auto& l) { l.mounts[0].used_bytes = 900, l.mounts[0].available_bytes = 900; },
         std::nullopt},
        {"128 options",
         [](auto& l) {
             l.mounts[0].options.clear();
             for (int i = 0; i < 128; ++i) l.mounts[0].options.push_back("o" + std::to_string(i));
         },
         std::nullopt},
        {"129 options", [](auto& l) { l.mounts[0].options = repeated(129, ","); },
         invalid("storage.mount.capacity")},
        {"option holding a comma", [](auto& l) { l.mounts[0].options = {"rw,nosuid"}; },
         invalid("storage.mount.options")},
        {"empty option", [](auto& l) { l.mounts[0].options = {""}; },
         invalid("storage.mount.options")},
        {"option of 257 bytes", [](auto& l) { l.mounts[0].options = {std::string(257, 'o')}; },
         invalid("storage.mount.options")},
        {"option holding DEL", [](auto& l) { l.mounts[0].options = {"a\x7f"}; },
         invalid("storage.mount.options")},
        {"option given twice",
         [](auto& l) {
             l.mounts[0].options = {"rw", "rw"};
         },
         duplicate("storage.mount.options")},
        {"options hold ro but read_only is false", [](auto& l) { l.mounts[1].read_only = false; },
         invalid("storage.mount.read_only")},
        {"read_only without ro", [](auto& l) { l.mounts[0].read_only = true; },
         invalid("storage.mount.read_only")},
        {"an option merely beginning with ro",
         [](auto& l) { l.mounts[0].options = {"rootcontext=x"}, l.mounts[0].read_only = true; },
         invalid("storage.mount.read_only")},
        {"mount id seen twice", [](auto& l) { l.mounts[1].id = id('d'); },
         duplicate("storage.mount.id")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = sample_storage();
        c.edit(l);
        test_support::expect_rule(validate_storage_listing(l), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
