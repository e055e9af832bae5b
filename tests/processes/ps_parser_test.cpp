/*
 * Checks how the text that ps prints becomes process records, one for each line that is not blank.
 * A line is split at white space into eight fields, and what is left is the command line. A bad
 * number refuses the whole output, while text that is not UTF-8 in the user or command line is
 * kept for the listing to judge. The tests build their lines from one valid layout and vary a
 * field at a time, besides reading a captured output.
 */
#include "core/processes/ps_parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace quorvane::processes {
namespace {

using payloads::ProcessRecordPayload;

// One line of the column layout with the given pcpu, rss and tail; the rest is fixed.
std::string line(std::string_view pcpu, std::string_view rss = "1784",
                 std::string_view tail = "sleep 321") {
    // line("0.0") gives "18576 18575 root S 0.0 1784 0 1 sleep 321"; the 0 and 1 before the
    // command line are the elapsed seconds and the thread count.
    return "18576 18575 root S " + std::string(pcpu) + " " + std::string(rss) + " 0 1 " +
           std::string(tail) + "\n";
}

// Used where one record is expected. ASSERT macros need a function that returns void, so a wrong
// count is marked as a failure and an empty record lets the caller go on.
ProcessRecordPayload only(const std::string& output) {
    auto records = parse_ps_output(output);
    EXPECT_TRUE(records) << output;
    if (!records || records->size() != 1) {
        ADD_FAILURE() << "expected one record";
        return {};
    }
    return records->front();
}

TEST(PsParser, ReadsTheCapturedOutput) {
    const auto output = test_support::read_fixture("processes/ps-bookworm.txt");
    auto records = parse_ps_output(output);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 4u);

    const auto& kthreadd = (*records)[0];
    EXPECT_EQ(kthreadd.pid, 2u);
    EXPECT_EQ(kthreadd.parent_pid, std::nullopt);  // ppid 0
    EXPECT_EQ(kthreadd.user, "root");
    EXPECT_EQ(kthreadd.state, "S");
    EXPECT_EQ(kthreadd.resident_memory_bytes, 0u);
    EXPECT_EQ(kthreadd.command, "");  // not a ps column
    EXPECT_EQ(kthreadd.command_line, "[kthreadd]");
    EXPECT_EQ(kthreadd.start_time_ticks, 0u);  // not a ps column

    const auto& sleeper = (*records)[2];
    EXPECT_EQ(sleeper.pid, 18576u);
    EXPECT_EQ(sleeper.parent_pid, 18575u);
    EXPECT_EQ(sleeper.cpu_percent_tenths, 0u);
    EXPECT_EQ(sleeper.resident_memory_bytes, 1784u * 1024);
    EXPECT_EQ(sleeper.elapsed_seconds, 0u);
    EXPECT_EQ(sleeper.thread_count, 1u);
    EXPECT_EQ(sleeper.command_line, "sleep 321");

    const auto& shell = (*records)[3];
    EXPECT_EQ(shell.state, "Ss");
    EXPECT_EQ(shell.cpu_percent_tenths, 1u);
    EXPECT_EQ(shell.elapsed_seconds, 253u);
}

TEST(PsParser, CpuShareInTenths) {
    struct Case {
        std::string_view pcpu;
        std::optional<std::uint32_t> tenths;
    };
    // The share is multiplied by ten and rounded: 12.34 is 123.4 tenths and gives 123, 0.25 is 2.5
    // and gives 3. The limit is 32 bits, so 429496729.5 just fits and 429496729.6 would be 2^32. A
    // minus sign is refused even before zero.
    const Case cases[] = {
        {"0.0", 0},
        {"0.05", 1},  // half away from zero
        {"0.25", 3},
        {"12.34", 123},
        {"99.94", 999},
        {"+5", 50},
        {"429496729.5", 4'294'967'295u},
        {"429496729.6", std::nullopt},
        {"429496730", std::nullopt},
        {"-0", std::nullopt},
        {"-0.0", std::nullopt},
        {"-1.5", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cpu_percent_tenths(c.pcpu), c.tenths) << c.pcpu;
        auto records = parse_ps_output(line(c.pcpu));
        EXPECT_EQ(records.has_value(), c.tenths.has_value()) << c.pcpu;
        if (records && c.tenths) {
            EXPECT_EQ(records->front().cpu_percent_tenths, *c.tenths);
        }
        if (!records) {
            EXPECT_EQ(records.error(), ProcessErrorKind::InvalidOutput);
        }
    }
}

TEST(PsParser, ResidentMemorySaturates) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string_view rss;
        std::optional<std::uint64_t> bytes;
    };
    // ps counts in KiB. 2^54 - 1 of them make 2^64 - 1024 bytes, which fits; 2^54 make 2^64, one
    // past the maximum, and are held at kMax. In the expected value, 2^54 * 1024 wraps to 0 and
    // subtracting 1024 wraps back to 2^64 - 1024. A count that does not itself fit in 64 bits is
    // refused, not held.
    const Case cases[] = {
        {"+5", 5120},
        {"18014398509481983", (std::uint64_t{1} << 54) * 1024 - 1024},  // 2^54 - 1
        {"18014398509481984", kMax},                                    // 2^54
        {"18446744073709551615", kMax},
        {"18446744073709551616", std::nullopt},  // past 64 bits
        {"-5", std::nullopt},
        {"5k", std::nullopt},
    };
    for (const auto& c : cases) {
        auto records = parse_ps_output(line("0.0", c.rss));
        ASSERT_EQ(records.has_value(), c.bytes.has_value()) << c.rss;
        if (c.bytes) {
            EXPECT_EQ(records->front().resident_memory_bytes, *c.bytes) << c.rss;
        }
    }
}

TEST(PsParser, RefusesTheWholeOutputForOneBadLine) {
    const std::string good = line("0.0");
    const std::string bad[] = {
        "18576 18575 root S 0.0 1784 0\n",           // no nlwp
        "+ 18575 root S 0.0 1784 0 1 sleep\n",       // a lone plus sign
        "-1 18575 root S 0.0 1784 0 1 sleep\n",      // a minus sign
        "4294967296 1 root S 0.0 1784 0 1 sleep\n",  // pid past 32 bits
        "18576 18575 root S 0.0 1784 0 0x1 sleep\n", "18576 18575 root S 0.0 1784 +-0 1 sleep\n",
        "18576 18575 root S \xff 1784 0 1 sleep\n",  // not UTF-8
    };
    for (const auto& b : bad) {
        // Good lines stand on both sides, so the refusal shows that records already read are not
        // handed out as a partial result.
        auto records = parse_ps_output(good + b + good);
        ASSERT_FALSE(records) << b;
        EXPECT_EQ(records.error(), ProcessErrorKind::InvalidOutput) << b;
    }
}

// Everything after the thread count is the command line; the command name is no column, so a
// blank in it cannot shift the fields.
TEST(PsParser, TheRestOfTheLineIsTheCommandLine) {
    struct Case {
        std::string tail;
        std::optional<std::string> command_line;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"sleep", "sleep"},
        {"sleep    321  ", "sleep 321"},    // runs of blanks collapse
        {"sleep\t\u00a0321", "sleep 321"},  // any Unicode white space
        {"/usr/lib/firefox/firefox -contentproc -isForBrowser",
         "/usr/lib/firefox/firefox -contentproc -isForBrowser"},
    };
    for (const auto& c : cases) {
        const auto record = only(line("0.0", "1", c.tail));
        EXPECT_EQ(record.command, "") << c.tail;
        EXPECT_EQ(record.command_line, c.command_line) << c.tail;
    }
}

// A line that is not UTF-8 keeps its bytes for the listing rule to judge; the other lines are
// read as ever.
TEST(PsParser, ALineThatIsNotUtf8CostsOnlyItsRecord) {
    // Here the odd bytes are in the user and the command line, which are taken as text. The same
    // kind of byte in a number column, as in the \xff case above, refuses the whole output.
    auto records =
        parse_ps_output(line("0.0") + "7 1 j\xf6rg S 0.0 1 0 1 caf\xe9 x\n" + line("0.1"));
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[1].pid, 7u);
    EXPECT_EQ((*records)[1].user, "j\xf6rg");
    EXPECT_EQ((*records)[1].command_line, "caf\xe9 x");
    EXPECT_EQ((*records)[2].cpu_percent_tenths, 1u);
}

TEST(PsParser, CutsALongCommandLineToItsBeginning) {
    // 4,096 characters are kept whole; one more is cut, counting characters, not bytes.
    const std::string kept(4'096, 'a');
    EXPECT_EQ(only(line("0.0", "1", kept)).command_line, kept);
    std::string wide;
    // 5,000 characters make 10,000 bytes. The cut leaves 4,096 characters, which are 8,192 bytes;
    // a limit counted in bytes would keep half as many.
    for (int i = 0; i < 5'000; ++i) wide += "\u00e9";  // two bytes each
    const auto record = only(line("0.0", "1", wide));
    ASSERT_TRUE(record.command_line);
    EXPECT_EQ(record.command_line->size(), 4'096u * 2);
    EXPECT_EQ(*record.command_line, wide.substr(0, 4'096u * 2));
}

TEST(PsParser, LinesAndBlankLines) {
    // The first 40 characters of the second line end in "sleep 32", without its own newline, so
    // that this line ends in "\r\n". The others hold nothing but white space and give no record.
    const std::string output =
        "\n   \n" + line("0.0") + "\r\n" + line("0.1").substr(0, 40) + "\r\n\t\n";
    auto records = parse_ps_output(output);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].command_line, "sleep 321");  // no carriage return left over
    EXPECT_TRUE(parse_ps_output("")->empty());
}

TEST(PsParser, FieldCursor) {
    // Blanks in front are skipped and U+3000 parts x from y. rest() takes what is left without the
    // blank at its end, so nothing remains for the calls after it.
    FieldCursor fields("  12 +7  x\u3000y ");
    EXPECT_EQ(*parse_u32_field(fields), 12u);
    EXPECT_EQ(*parse_u32_field(fields), 7u);
    EXPECT_EQ(fields.next(), "x");
    EXPECT_EQ(fields.rest(), "y");
    EXPECT_EQ(fields.next(), std::nullopt);
    EXPECT_EQ(fields.rest(), std::nullopt);
    EXPECT_FALSE(parse_u32_field(fields));  // a missing field
}

}  // namespace
}  // namespace quorvane::processes
