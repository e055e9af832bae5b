#include "core/validation/cron_schedule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::validation {
namespace {

// What cronie takes, and only that; an accepted schedule comes back in the form the line is
// written with.
TEST(CronSchedule, TheGrammarCronieReads) {
    const std::optional<std::string> refused;
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {"plain", "0 1 * * *", "0 1 * * *"},
        {"spaces and tabs around and between", " 0  1\t* * *\t", "0 1 * * *"},
        {"every word", "@reboot", "@reboot"},
        {"yearly", "@yearly", "@yearly"},
        {"annually", "@annually", "@annually"},
        {"monthly", "@monthly", "@monthly"},
        {"weekly", "@weekly", "@weekly"},
        {"daily with blanks around", " @daily ", "@daily"},
        {"midnight", "@midnight", "@midnight"},
        {"hourly", "@hourly", "@hourly"},
        {"word in capitals", "@Daily", refused},
        {"unknown word", "@every", refused},
        {"word with a field", "@daily *", refused},
        {"upper bounds", "59 23 31 12 7", "59 23 31 12 7"},
        {"lower bounds", "0 0 1 1 0", "0 0 1 1 0"},
        {"leading zeros", "05 007 * * *", "05 007 * * *"},
        {"minute 60", "60 * * * *", refused},
        {"minute 61", "61 * * * *", refused},
        {"hour 24", "0 24 * * *", refused},
        {"day 0", "* * 0 * *", refused},
        {"day 32", "* * 32 * *", refused},
        {"month 0", "* * * 0 *", refused},
        {"month 13", "* * * 13 *", refused},
        {"weekday 8", "* * * * 8", refused},
        {"letters", "a b c d e", refused},
        {"names in any case, in ranges and lists", "0 1 * jan-MAR Mon,wed-FRI",
         "0 1 * jan-MAR Mon,wed-FRI"},
        {"name and number in one range", "0 1 * 2-jun 1-sat", "0 1 * 2-jun 1-sat"},
        {"full month name", "0 1 * January *", refused},
        {"month name as a weekday", "0 1 * * jan", refused},
        {"weekday name as a month", "0 1 * mon *", refused},
        {"name in the minute", "mon * * * *", refused},
        {"range downwards", "5-3 * * * *", refused},
        {"name range downwards", "0 1 * * sat-sun", refused},
        {"range of one", "5-5 * * * *", "5-5 * * * *"},
        {"steps after a star and a range", "*/15 0-12/3 * jan-dec/12 */7",
         "*/15 0-12/3 * jan-dec/12 */7"},
        {"step of the maximum", "*/59 */23 */31 */12 */7", "*/59 */23 */31 */12 */7"},
        {"step past the maximum", "*/60 * * * *", refused},
        {"hour step past the maximum", "* */24 * * *", refused},
        {"step 0", "*/0 * * * *", refused},
        {"step after a value", "5/10 * * * *", refused},
        {"step without a number", "*/ * * * *", refused},
        {"two steps", "*/2/3 * * * *", refused},
        {"lists", "1,2,30-40,*/7 * * * *", "1,2,30-40,*/7 * * * *"},
        {"star in a list", "*,5 * * * *", "*,5 * * * *"},
        {"empty list item", "1,,2 * * * *", refused},
        {"trailing comma", "1, * * * *", refused},
        {"range without an end", "1- * * * *", refused},
        {"range of three", "1-2-3 * * * *", refused},
        {"star range", "*-5 * * * *", refused},
        {"question mark", "0 1 ? * *", refused},
        {"last day", "0 1 L * *", refused},
        {"nearest weekday", "0 1 15W * *", refused},
        {"nth weekday", "0 1 * * 1#2", refused},
        {"random", "0 1 * * 1~5", refused},
        {"split by a no-break space",
         "0\xc2\xa0"
         "1 * * * *",
         refused},
        {"split by an em space", "0 1 * *\xe2\x80\x83*", refused},
        {"four fields", "0 1 * *", refused},
        {"six fields", "0 1 * * * *", refused},
        {"empty", "", refused},
        {"blanks only", " \t ", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalized_cron_schedule(c.text), c.want);
    }
}

}  // namespace
}  // namespace quorvane::validation
