#include "core/system_facts/meminfo_total.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::system_facts {
namespace {

TEST(ParseMemTotalBytes, FollowsTheInventoryRule) {
    const struct {
        const char* name;
        std::string text;
        std::optional<std::uint64_t> want;
    } cases[] = {
        {"captured line", "MemTotal:       16318844 kB\nMemFree: 1 kB\n", 16318844ULL * 1024},
        {"not the first line", "MemFree: 1 kB\nMemTotal: 2 kB\n", 2048},
        {"carriage return", "MemTotal: 2 kB\r\n", 2048},
        {"tabs and no unit", "MemTotal:\t\t3", 3072},
        {"leading plus", "MemTotal: +4 kB\n", 4096},
        {"zero", "MemTotal: 0 kB\n", 0},
        {"just below 2^54", "MemTotal: 18014398509481983 kB\n", 18014398509481983ULL * 1024},
        {"2^54", "MemTotal: 18014398509481984 kB\n", std::nullopt},
        {"beyond 64 bits", "MemTotal: 99999999999999999999999 kB\n", std::nullopt},
        {"two signs", "MemTotal: ++4 kB\n", std::nullopt},
        {"minus", "MemTotal: -4 kB\n", std::nullopt},
        {"no number", "MemTotal:\n", std::nullopt},
        {"a word", "MemTotal: lots kB\n", std::nullopt},
        {"glued to the key", "MemTotal:5 kB\n", std::nullopt},
        {"only the first line counts", "MemTotal: x\nMemTotal: 5 kB\n", std::nullopt},
        {"no line", "MemFree: 1 kB\n", std::nullopt},
        {"indented key", " MemTotal: 5 kB\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_mem_total_bytes(c.text), c.want);
    }
}

}  // namespace
}  // namespace quorvane::system_facts
