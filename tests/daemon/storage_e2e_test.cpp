// Storage end to end: the built agent as its own account asks the built root helper, which runs
// the real findmnt and lsblk on mounts made in the agent's namespace.
#include <boost/json.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "area_agent.hpp"

namespace quorvane::daemon_test {
namespace {

namespace fs = std::filesystem;

boost::json::object payload_of(const AreaAgent::Answer& answer) {
    const auto json = boost::json::parse(answer.body);
    return json.at("payload").as_object();
}

TEST(StorageEndToEnd, AStackedRepeatIsLeftOutAndADiskInManyPlacesIsListed) {
    if (auto why = AreaAgent::unavailable()) GTEST_SKIP() << *why;
    // On the build's file system: findmnt --real leaves out a tmpfs, which /tmp may be.
    const fs::path base = fs::current_path() / fmt::format("storage-e2e-{}", ::getpid());
    fs::create_directories(base / "source");
    fs::create_directories(base / "stacked");
    AreaAgentOptions options;
    options.in_namespace = [base](const fs::path&) {
        const auto source = (base / "source").string();
        const auto target = (base / "stacked").string();
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
        // More places than a device record holds, all on the build's disk.
        for (int i = 0; i < 34; ++i) {
            const auto place = base / fmt::format("place-{:02}", i);
            fs::create_directories(place);
            if (::mount(source.c_str(), place.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return false;
        }
        return true;
    };
    {
        AreaAgent agent(options);
        ASSERT_TRUE(agent.started());
        const auto answer = agent.post("/v1/storage/list", "storage.list", "[]");
        ASSERT_EQ(answer.status, 200) << answer.body << agent.logs();
        const auto listing = payload_of(answer);
        EXPECT_EQ(listing.at("truncated"), true);
        int stacked = 0;
        for (const auto& mount : listing.at("mounts").as_array()) {
            if (mount.at("target") == boost::json::value((base / "stacked").string())) ++stacked;
        }
        EXPECT_EQ(stacked, 1);
        for (const auto& device : listing.at("devices").as_array()) {
            EXPECT_LE(device.at("mount_points").as_array().size(), 32U) << device;
        }
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace quorvane::daemon_test
