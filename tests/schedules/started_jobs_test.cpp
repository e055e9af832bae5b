/*
 * Checks how a service's own cgroup path is picked out of text in the form of /proc/self/cgroup.
 * Each case states which hierarchy the path should come from, or that there is none, and one loop
 * compares both the path and the hierarchy.
 */
#include "core/schedules/started_jobs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::schedules {
namespace {

TEST(ServiceCgroup, OnlyAServicesOwnCgroup) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> unified;  // the path taken from "0::"
        std::optional<std::string> legacy;   // the path taken from "name=systemd"
    } cases[] = {
        {"unified, the helper's unit", "0::/system.slice/quorvane-linux-agent-root.service\n",
         "/system.slice/quorvane-linux-agent-root.service", std::nullopt},
        {"hybrid: the unified path first",
         "12:pids:/system.slice/x.service\n1:name=systemd:/system.slice/x.service\n"
         "0::/system.slice/x.service\n",
         "/system.slice/x.service", std::nullopt},
        {"v1 only: the systemd hierarchy",
         "4:memory:/system.slice/x.service\n1:name=systemd:/system.slice/x.service\n", std::nullopt,
         "/system.slice/x.service"},
        {"a path with a colon", "0::/system.slice/a:b.service", "/system.slice/a:b.service",
         std::nullopt},
        {"the root cgroup", "0::/\n", std::nullopt, std::nullopt},
        {"a login session", "0::/user.slice/user-1000.slice/session-3.scope\n", std::nullopt,
         std::nullopt},
        {"a cgroup below a service", "0::/system.slice/x.service/payload\n", std::nullopt,
         std::nullopt},
        {"a controller's path only", "4:memory:/system.slice/x.service\n", std::nullopt,
         std::nullopt},
        {"a bare suffix", "0::/.service\n", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = service_cgroup(c.text);
        // At most one of the two expectations is set in a case; with neither, nothing may be
        // found, as for a session scope or a cgroup below a service.
        ASSERT_EQ(found.has_value(), c.unified || c.legacy);
        if (!found) continue;
        // The path alone cannot tell the hierarchies apart: the hybrid and the v1 case both expect
        // /system.slice/x.service, and only this flag differs.
        EXPECT_EQ(found->unified, c.unified.has_value());
        EXPECT_EQ(std::string(found->path), c.unified ? *c.unified : *c.legacy);
    }
}

}  // namespace
}  // namespace quorvane::schedules
