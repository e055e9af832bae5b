// The inventory over fake engines: small scripts that print what each case gives, run by the
// real process runner with the command lines the agent uses.

#include "fake_engine.hpp"

#include "core/command/process_runner.hpp"
#include "core/containers/inventory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/tool_stubs.hpp"

namespace quorvane::containers {
namespace {

using namespace std::chrono_literals;

// Gives the error's name or the whole listing as JSON, so that one string comparison covers both
// results.
std::string outcome(const Result<payloads::ContainersListingPayload>& listing) {
    if (!listing) return std::string("error: ") + std::string(listing.error().name());
    return json::write(*listing);
}

// Gives `count` lines with different names, vol-0 upwards, so that none is left out as a duplicate
// and the record count is exactly `count`.
std::string many_volumes(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "vol-" + std::to_string(i) + "\tlocal\n";
    return out;
}

// The one good container line. Several cases put a faulty line after it to show that the fault
// costs that record alone.
constexpr const char* kWeb = "3f2a\tweb\tnginx:1\trunning\tUp 2 hours\t0.0.0.0:80->80/tcp\n";
constexpr const char* kWebJson =
    R"({"id":"3f2a","name":"web","image":"nginx:1","state":"running","status":"Up 2 hours",)"
    R"("ports":"0.0.0.0:80->80/tcp"})";

// What remains when the faulty second container is left out: the good one, and empty lists for the
// other three listings.
const std::string kWebOnly = std::string(R"({"engine":"docker","containers":[)") + kWebJson +
                             R"(],"images":[],"networks":[],"volumes":[]})";

// The listings run in the order containers, images, networks, volumes, and the first failure ends
// the inventory. The number of calls therefore shows where it stopped: 2 means that images failed
// and networks was not asked. Lines that cannot be cut into fields fail everything, whereas a
// well-cut record with an unfit value is merely left out.
TEST(FakeEngine, ListingOrTheErrorOfEachOutput) {
    // Line feeds yield no records, so this output tests the byte limit alone, without reaching a
    // limit on the number of records.
    const std::string two_mib_of_line_feeds(kMaxListingOutputBytes, '\n');
    const struct Case {
        const char* name;
        std::string containers, images, networks, volumes;
        int images_status = 0;
        std::string want;
        // Four calls also stand for the failures found in the last listing, such as 4097 volumes.
        std::size_t calls = 4;
    } cases[] = {
        {"all four print nothing", "", "", "", "", 0,
         R"({"engine":"docker","containers":[],"images":[],"networks":[],"volumes":[]})"},
        {"one of each, CRLF and blank lines", std::string(kWeb),
         "\r\nsha1\trepo\tlatest\t11 kB\r\n\r\n", "2f25\tpodman\tbridge\r\n", "v\tlocal", 0,
         std::string(R"({"engine":"docker","containers":[)") + kWebJson +
             R"(],"images":[{"id":"sha1","repository":"repo","tag":"latest","size":"11 kB"}],)"
             R"("networks":[{"id":"2f25","name":"podman","driver":"bridge"}],)"
             R"("volumes":[{"name":"v","driver":"local"}]})"},
        {"a tab in ports is left out by the check", kWeb + std::string("a\tb\tc\td\te\tp1\tp2\n"),
         "", "", "", 0, kWebOnly},
        {"an empty status is left out", kWeb + std::string("a\tb\tc\td\t\t\n"), "", "", "", 0,
         kWebOnly},
        {"an all-blank name is left out", kWeb + std::string("a\t  \tc\td\te\t\n"), "", "", "", 0,
         kWebOnly},
        {"the same container id again is left out",
         kWeb + std::string("3f2a\tother\tnginx:1\texited\tExited\t\n"), "", "", "", 0, kWebOnly},
        {"one image under two names is two records", "",
         "sha1\tr1\tt\t1 kB\nsha1\tr2\tt\t1 kB\nsha1\tr2\tt\t1 kB\n", "", "", 0,
         R"({"engine":"docker","containers":[],"images":[)"
         R"({"id":"sha1","repository":"r1","tag":"t","size":"1 kB"},)"
         R"({"id":"sha1","repository":"r2","tag":"t","size":"1 kB"}],"networks":[],"volumes":[]})"},
        {"4096 volumes pass", "", "", "", many_volumes(4096), 0, "4096"},
        {"4097 volumes do not", "", "", "", many_volumes(4097), 0, "error: Validation"},
        {"the format printed literally", "", "", "", "v\\tlocal\n", 0, "error: InvalidOutput"},
        {"a line of spaces ends the inventory at once", "   \n", "", "", "", 0,
         "error: InvalidOutput", 1},
        {"not UTF-8", "", "sha\tr\xff\tt\t1 kB\n", "", "", 0, "error: InvalidOutput", 2},
        {"images exit 1: networks and volumes never run", std::string(kWeb), "", "", "", 1,
         "error: CommandFailed", 2},
        {"exit 1 is seen before the output's faults", "", "\xff\n", "", "", 1,
         "error: CommandFailed", 2},
        {"2,097,152 bytes pass", "", two_mib_of_line_feeds, "", "", 0,
         R"({"engine":"docker","containers":[],"images":[],"networks":[],"volumes":[]})"},
        {"2,097,153 bytes do not", "", two_mib_of_line_feeds + "\n", "", "", 0,
         "error: OutputTooLarge", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own engine, since `calls` and the answer files would otherwise carry
        // over from the case before.
        FakeEngine engine;
        engine.answer("containers", c.containers);
        engine.answer("images", c.images, c.images_status);
        engine.answer("networks", c.networks);
        engine.answer("volumes", c.volumes);
        command::ProcessRunner runner;
        auto listing = list_containers_via_cli(runner, engine.options());
        // "4096" is not JSON but a mark for this one row: its listing is too long to spell out, so
        // only the number of volumes is compared.
        if (c.want == "4096") {
            ASSERT_TRUE(listing) << listing.error().message();
            EXPECT_EQ(listing->volumes.size(), 4096U);
        } else {
            EXPECT_EQ(outcome(listing), c.want);
        }
        EXPECT_EQ(engine.calls().size(), c.calls);
    }
}

TEST(FakeEngine, RunsTheFourCommandLinesUnderTheTimeLimit) {
    FakeEngine engine;
    // A time-limit program that notes its own arguments and hands them to the real one.
    test_support::StubTools stubs;
    // The stub ends in exec of the real program, so the limit still applies and the engine's
    // output and exit status come back unchanged.
    stubs.add("timeout", "printf '%s\\n' \"$@\" >> '" + (engine.dir() / "timeout-calls").string() +
                             "'\nexec /usr/bin/timeout \"$@\"");
    auto options = engine.options();
    options.timeout_program = stubs / "timeout";
    command::ProcessRunner runner;
    ASSERT_TRUE(list_containers_via_cli(runner, options));

    const std::string program = engine.program().string();
    // In these raw strings \t is a backslash and a t, not a tab. The engine gets them in that form
    // and has to turn them into tabs itself.
    const std::vector<std::vector<std::string>> want = {
        {"ps", "-a", "--format",
         R"({{.ID}}\t{{.Names}}\t{{.Image}}\t{{.State}}\t{{.Status}}\t{{.Ports}})"},
        {"images", "--format", R"({{.ID}}\t{{.Repository}}\t{{.Tag}}\t{{.Size}})"},
        {"network", "ls", "--format", R"({{.ID}}\t{{.Name}}\t{{.Driver}})"},
        {"volume", "ls", "--format", R"({{.Name}}\t{{.Driver}})"},
    };
    EXPECT_EQ(engine.calls(), want);
    std::string timeout_calls;
    // For every call the time-limit program gets the limit, the engine's full path, then the
    // engine's own arguments, each on its own line. The volumes call, for example, gives 20s, the
    // path, volume, ls, --format and the format.
    for (const auto& args : want) {
        timeout_calls += "20s\n" + program + "\n";
        for (const auto& arg : args) timeout_calls += arg + "\n";
    }
    EXPECT_EQ(test_support::read_file(engine.dir() / "timeout-calls"), timeout_calls);

    // Without the time-limit program the engine runs alone, with the same arguments.
    FakeEngine direct;
    // A second engine is needed because the first one's `calls` file already holds four calls and
    // is only ever appended to.
    auto direct_options = direct.options();
    direct_options.timeout_program = stubs / "absent";
    ASSERT_TRUE(list_containers_via_cli(runner, direct_options));
    EXPECT_EQ(direct.calls(), want);
}

// Two limits are at work: the time-limit program's, one second where it is used, and the listing
// bound of three seconds. The second case ignores SIGTERM and the third has no time-limit program,
// so in both the bound has to end the listing.
TEST(FakeEngine, AHangingEngineIsCutOff) {
    const struct {
        const char* name;
        bool with_timeout;
        std::string time_limit;
        std::string hang;
    } cases[] = {
        {"past the time-limit program's limit", true, "1s", "sleep 30"},
        {"ignoring the time-limit program's SIGTERM", true, "1s",
         "trap '' TERM; sleep 30 & wait; wait"},
        {"with no time-limit program at all", false, "20s", "sleep 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine engine;
        // The engine's child notes its pid, so the test can see it is gone afterwards.
        engine.before("images", "sh -c 'echo $$ > \"" + (engine.dir() / "child").string() +
                                    "\"; exec sleep 30' &\n" + c.hang);
        auto options = engine.options();
        options.time_limit = c.time_limit;
        options.listing_bound = 3s;
        if (!c.with_timeout) options.timeout_program = engine.dir() / "absent";
        command::ProcessRunner runner;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome(list_containers_via_cli(runner, options)), "error: CommandFailed");
        // Ten seconds is well above the three-second bound and well below the 30-second sleeps, so
        // passing means the engine was cut off and did not simply finish.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // Containers had no answer file, so it printed nothing and succeeded; images hung, and
        // nothing was run after it.
        EXPECT_EQ(engine.calls().size(), 2U);
        const auto child = std::stoi(test_support::read_file(engine.dir() / "child"));
        // Ending the engine's shell alone would leave this background child running for the rest
        // of its 30 seconds.
        EXPECT_TRUE(test_support::process_ended(child));
    }
}

TEST(FakeEngine, AnEngineThatCannotBeStartedIsIo) {
    FakeEngine engine;
    ::chmod(engine.program().c_str(), 0644);  // found all the same: the mode is not looked at
    auto options = engine.options();
    // Without the time-limit program the engine is started directly, so the failed start itself is
    // reported. The real timeout would start well and turn the same failure into an exit status.
    options.timeout_program = engine.dir() / "absent";
    command::ProcessRunner runner;
    EXPECT_EQ(outcome(list_containers_via_cli(runner, options)), "error: Io");
}

}  // namespace
}  // namespace quorvane::containers
