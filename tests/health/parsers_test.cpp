#include "core/health/cpu_times_parser.hpp"
#include "core/health/failed_units_parser.hpp"
#include "core/health/loadavg_parser.hpp"
#include "core/health/mandatory_access_control.hpp"
#include "core/health/meminfo_parser.hpp"
#include "core/health/net_dev_parser.hpp"
#include "core/health/uptime_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::health {
namespace {

using test_support::read_fixture;
constexpr std::uint64_t kKiB = 1024;

std::string captured(const std::string& name) {
    return read_fixture("health/captured-root/proc/" + name);
}

TEST(ParseUptime, TakesTheWholeSecondsOfTheFirstField) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> want;  // nullopt: Invalid
    } cases[] = {
        {"captured", captured("uptime"), 591},
        {"fraction dropped", "12345.99 100.00\n", 12345},
        {"below one second", "0.40 0.10\n", 1},
        {"zero", "0 0\n", 1},
        {"negative", "-5.0 0\n", 1},
        {"nan", "nan 0\n", 1},
        {"beyond 64 bits", "1e30 0\n", UINT64_MAX},
        {"infinite", "inf\n", UINT64_MAX},
        {"first field on a later line", "\n  7.5", 7},
        {"empty", "", std::nullopt},
        {"blank", " \n", std::nullopt},
        {"not a number", "up 12\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_uptime(c.text);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), HealthErrorKind::Invalid);
        }
    }
}

TEST(ParseLoadavg, TakesTheFirstThreeFields) {
    auto load = parse_loadavg(captured("loadavg"));
    ASSERT_TRUE(load);
    EXPECT_EQ(load->one, 1.97);
    EXPECT_EQ(load->five, 1.00);
    EXPECT_EQ(load->fifteen, 0.46);

    auto infinite = parse_loadavg("inf 0.5 1e2\n");
    ASSERT_TRUE(infinite);
    EXPECT_TRUE(std::isinf(infinite->one));
    EXPECT_EQ(infinite->fifteen, 100.0);

    for (const char* bad : {"", "0.1 0.2\n", "0.1 x 0.3 1/2 3\n", "0.1,0.2,0.3\n"}) {
        SCOPED_TRACE(bad);
        auto got = parse_loadavg(bad);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), HealthErrorKind::Invalid);
    }
}

TEST(MeminfoValue, OnlyTheFirstLineWithTheKeyDecides) {
    const struct {
        const char* name;
        std::string text;
        const char* key;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"captured total", captured("meminfo"), "MemTotal:", 24682084 * kKiB},
        {"missing key", "MemFree: 1 kB\n", "MemTotal:", std::nullopt},
        {"no second field", "MemTotal:\nMemTotal: 5 kB\n", "MemTotal:", std::nullopt},
        {"not a number, later lines not tried", "MemTotal: x kB\nMemTotal: 5 kB\n",
         "MemTotal:", std::nullopt},
        {"the key needs its colon", "MemTotalX: 5 kB\n", "MemTotal:", std::nullopt},
        {"unit not examined", "SwapFree: 3\n", "SwapFree:", 3 * kKiB},
        {"largest that fits", "MemTotal: 18014398509481983 kB\n",
         "MemTotal:", 18014398509481983 * kKiB},
        {"2^54 KiB overflows", "MemTotal: 18014398509481984 kB\n", "MemTotal:", std::nullopt},
        {"line must start with the key", " MemTotal: 5 kB\n", "MemTotal:", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(meminfo_value(c.text, c.key), c.want);
    }
}

TEST(ParseMeminfo, AppliesTheFallbacksAndBounds) {
    const struct {
        const char* name;
        std::string text;
        std::optional<MemoryFigures> want;  // nullopt: Invalid
    } cases[] = {
        {"captured, no swap", captured("meminfo"),
         MemoryFigures{24682084 * kKiB, 24086856 * kKiB, 0, 0}},
        {"free stands in for available", "MemTotal: 100 kB\nMemFree: 40 kB\n",
         MemoryFigures{100 * kKiB, 40 * kKiB, 0, 0}},
        {"available capped at total", "MemTotal: 100 kB\nMemAvailable: 150 kB\n",
         MemoryFigures{100 * kKiB, 100 * kKiB, 0, 0}},
        {"unreadable available falls back to free",
         "MemTotal: 100 kB\nMemAvailable: ? kB\nMemFree: 10 kB\n",
         MemoryFigures{100 * kKiB, 10 * kKiB, 0, 0}},
        {"swap taken as is", "MemTotal: 8 kB\nMemFree: 1 kB\nSwapTotal: 2 kB\nSwapFree: 5 kB\n",
         MemoryFigures{8 * kKiB, 1 * kKiB, 2 * kKiB, 5 * kKiB}},
        {"no total", "MemFree: 1 kB\n", std::nullopt},
        {"neither available nor free", "MemTotal: 1 kB\n", std::nullopt},
        {"total of 2^54 KiB", "MemTotal: 18014398509481984 kB\nMemFree: 1 kB\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_meminfo(c.text);
        if (c.want) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->memory_total_bytes, c.want->memory_total_bytes);
            EXPECT_EQ(got->memory_available_bytes, c.want->memory_available_bytes);
            EXPECT_EQ(got->swap_total_bytes, c.want->swap_total_bytes);
            EXPECT_EQ(got->swap_free_bytes, c.want->swap_free_bytes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), HealthErrorKind::Invalid);
        }
    }
}

TEST(ParseCpuTimes, SumsTheAggregateLine) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> want;  // total, idle
    } cases[] = {
        {"captured", captured("stat"),
         std::pair<std::uint64_t, std::uint64_t>{24727 + 14234 + 433408 + 280 + 637, 433408 + 280}},
        {"exactly five values", "cpu 1 2 3 4 5\n", std::pair<std::uint64_t, std::uint64_t>{15, 9}},
        {"label not examined", "xyz 1 2 3 4 5\n", std::pair<std::uint64_t, std::uint64_t>{15, 9}},
        {"total saturates", "cpu 18446744073709551615 1 0 0 0\n",
         std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, 0}},
        {"idle saturates", "cpu 0 0 0 18446744073709551615 9\n",
         std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, UINT64_MAX}},
        {"four values", "cpu 1 2 3 4\n", std::nullopt},
        {"a later value not a number", "cpu 1 2 3 4 5 x\n", std::nullopt},
        {"negative value", "cpu 1 2 3 -4 5\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"empty first line", "\ncpu 1 2 3 4 5\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_cpu_times(c.text);
        if (c.want) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->total, c.want->first);
            EXPECT_EQ(got->idle, c.want->second);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), HealthErrorKind::Invalid);
        }
    }
}

TEST(CpuUsagePercent, SharesOfBusyTime) {
    const struct {
        const char* name;
        CpuTimes first, second;
        double want;
    } cases[] = {
        {"no progress", {100, 50}, {100, 50}, 0.0},
        {"total went back", {100, 50}, {90, 40}, 0.0},
        {"quarter busy", {100, 50}, {200, 125}, 25.0},
        {"all idle", {100, 50}, {200, 150}, 0.0},
        {"idle went back counts as none", {100, 50}, {200, 40}, 100.0},
        {"idle beyond total gives zero busy", {100, 0}, {110, 50}, 0.0},
        {"one in three", {0, 0}, {3, 2}, 1.0 / 3.0 * 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cpu_usage_percent(c.first, c.second), c.want);
    }
}

std::string net_dev_line(const std::string& name, const std::string& received,
                         const std::string& transmitted, int fields = 16) {
    std::string line = name + ":";
    for (int i = 0; i < fields; ++i) {
        line += ' ';
        line += i == 0 ? received : i == 8 ? transmitted : "0";
    }
    return line + "\n";
}

TEST(ParseNetDev, SumsEveryInterfaceButLoopback) {
    const std::string head = "Inter-|   Receive  |  Transmit\n face |bytes packets|bytes packets\n";
    const struct {
        const char* name;
        std::string text;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> want;
    } cases[] = {
        {"captured", captured("net/dev"), std::pair<std::uint64_t, std::uint64_t>{39520707, 67589}},
        {"eth0 with 100 received", head + net_dev_line("  eth0", "100", "7"),
         std::pair<std::uint64_t, std::uint64_t>{100, 7}},
        {"lo contributes nothing", head + net_dev_line("    lo", "100", "100"),
         std::pair<std::uint64_t, std::uint64_t>{0, 0}},
        {"lo even with bad fields", head + "lo: x\n",
         std::pair<std::uint64_t, std::uint64_t>{0, 0}},
        {"several interfaces",
         head + net_dev_line("eth0", "1", "2") + net_dev_line("wlan0", "3", "4"),
         std::pair<std::uint64_t, std::uint64_t>{4, 6}},
        {"sum saturates",
         head + net_dev_line("a", "18446744073709551615", "0") + net_dev_line("b", "5", "0"),
         std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, 0}},
        {"heading lines skipped even with colons", "a: b\nc: d\n",
         std::pair<std::uint64_t, std::uint64_t>{0, 0}},
        {"line without colon skipped", head + "garbage line\n",
         std::pair<std::uint64_t, std::uint64_t>{0, 0}},
        {"only the first colon splits", head + net_dev_line("veth:1", "9", "9"), std::nullopt},
        {"empty file", "", std::pair<std::uint64_t, std::uint64_t>{0, 0}},
        {"15 fields", head + net_dev_line("eth0", "100", "7", 15), std::nullopt},
        {"17 fields fine", head + net_dev_line("eth0", "100", "7", 17),
         std::pair<std::uint64_t, std::uint64_t>{100, 7}},
        {"received not a number", head + net_dev_line("eth0", "-1", "7"), std::nullopt},
        {"transmitted not a number", head + net_dev_line("eth0", "1", "x"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_net_dev(c.text);
        if (c.want) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->received_bytes, c.want->first);
            EXPECT_EQ(got->transmitted_bytes, c.want->second);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind(), HealthErrorKind::Invalid);
        }
    }
}

TEST(CountFailedUnits, CountsLinesWithContent) {
    const struct {
        const char* name;
        std::string out;
        std::uint32_t want;
    } cases[] = {
        {"fixture", read_fixture("health/systemctl-failed.txt"), 2},
        {"two units and a blank line", "a.service loaded failed failed A\n\nb.service x\n", 2},
        {"nothing failed", "", 0},
        {"white space only", " \n\t\r\n\u00a0\n", 0},
        {"last line without feed", "a\nb", 2},
        {"invalid UTF-8 counts", "\xff\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count_failed_units(c.out), c.want);
    }
}

TEST(MandatoryAccessControl, SelinuxFirstThenAppArmor) {
    using O = std::optional<std::string_view>;
    const struct {
        const char* name;
        O selinux, apparmor;
        std::optional<std::string> want;
    } cases[] = {
        {"enforcing", "1\n", std::nullopt, "SELinux enforcing"},
        {"permissive", "0", std::nullopt, "SELinux permissive"},
        {"empty file is permissive", "", std::nullopt, "SELinux permissive"},
        {"other text is permissive", "11\n", "Y", "SELinux permissive"},
        {"selinux wins", "1", "Y", "SELinux enforcing"},
        {"apparmor Y", std::nullopt, "Y\n", "AppArmor enabled"},
        {"apparmor y", std::nullopt, " y ", "AppArmor enabled"},
        {"apparmor N", std::nullopt, "N\n", std::nullopt},
        {"apparmor Yes", std::nullopt, "Yes", std::nullopt},
        {"apparmor empty", std::nullopt, "", std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mandatory_access_control(c.selinux, c.apparmor), c.want);
    }
}

}  // namespace
}  // namespace quorvane::health
