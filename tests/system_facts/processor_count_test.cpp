#include "core/system_facts/processor_count.hpp"

#include "core/system_facts/memory.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace quorvane::system_facts {
namespace {

using test_support::TempDir;
using test_support::write_file;

std::uint32_t affinity() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    return static_cast<std::uint32_t>(CPU_COUNT(&set));
}

TEST(ParseCpuMax, QuotaOverPeriodAtLeastOne) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2},       {"150000 100000", 1},
        {"50000 100000\n", 1},          {"100000 0\n", std::nullopt}, {"", std::nullopt},
        {"abc 100000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_cpu_max(c.text), c.want);
    }
    EXPECT_EQ(parse_cfs_quota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(parse_cfs_quota("300000\n", "100000\n"), 3u);
}

TEST(ParseProcCgroup, FindsBothHierarchies) {
    const auto unified = parse_proc_cgroup("0::/system.slice/quorvane-linux-agent.service\n");
    EXPECT_EQ(unified.unified, "/system.slice/quorvane-linux-agent.service");
    EXPECT_FALSE(unified.cpu_v1);
    const auto v1 =
        parse_proc_cgroup("12:memory:/x\n4:cpu,cpuacct:/user.slice\n1:name=systemd:/y\n");
    EXPECT_EQ(v1.cpu_v1, "/user.slice");
    EXPECT_FALSE(v1.unified);
}

TEST(ParseMountinfo, FindsTheCgroupMounts) {
    const auto mounts = parse_mountinfo(
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "35 24 0:30 / /sys/fs/cgroup rw,nosuid,nodev - cgroup2 cgroup2 rw,nsdelegate\n"
        "40 24 0:35 /in\\040ner /mnt/cpu\\040set rw - cgroup cgroup rw,cpu,cpuacct\n");
    ASSERT_TRUE(mounts.unified);
    EXPECT_EQ(mounts.unified->mount_point, "/sys/fs/cgroup");
    EXPECT_EQ(mounts.unified->root, "/");
    ASSERT_TRUE(mounts.cpu_v1);
    EXPECT_EQ(mounts.cpu_v1->mount_point, "/mnt/cpu set");
    EXPECT_EQ(mounts.cpu_v1->root, "/in ner");
}

class CgroupTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_.path() / "proc/self");
        std::filesystem::create_directories(root_.path() / "sys/fs/cgroup/a/b");
        write_file(root_.path() / "proc/self/cgroup", "0::/a/b\n");
        write_file(root_.path() / "proc/self/mountinfo",
                   "35 24 0:30 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n");
        write_file(root_.path() / "sys/fs/cgroup/a/b/cpu.max", "max 100000\n");
    }
    void limit_parent(const std::string& cpu_max) {
        write_file(root_.path() / "sys/fs/cgroup/a/cpu.max", cpu_max);
    }
    std::uint32_t count() const { return logical_processor_count(SystemRoot(root_.path())); }
    TempDir root_;
};

TEST_F(CgroupTree, NoLimitMeansTheAffinity) {
    EXPECT_EQ(count(), affinity());
}

TEST_F(CgroupTree, AnAncestorsLimitCounts) {
    limit_parent("150000 100000\n");
    EXPECT_EQ(count(), 1u);
}

TEST_F(CgroupTree, AffinityBoundsALargeLimit) {
    limit_parent("100000000 100000\n");  // 1000 processors
    EXPECT_EQ(count(), std::min<std::uint32_t>(affinity(), 1000));
}

TEST(LogicalProcessorCount, OnThisMachineIsWithinTheAffinity) {
    const auto n = logical_processor_count(SystemRoot());
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, affinity());
}

TEST(TotalMemory, ReadsMemTotalOrGivesOne) {
    EXPECT_EQ(parse_mem_total("MemTotal:       16314120 kB\nMemFree: 1 kB\n"),
              std::uint64_t{16314120} * 1024);
    EXPECT_EQ(parse_mem_total("MemFree: 1 kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_total("MemTotal: lots kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_total("MemTotal: 18446744073709551615 kB\n"), std::nullopt);
    TempDir empty;
    EXPECT_EQ(total_memory_bytes(SystemRoot(empty.path())), 1u);
    EXPECT_GT(total_memory_bytes(SystemRoot()), 1u);
}

}  // namespace
}  // namespace quorvane::system_facts
