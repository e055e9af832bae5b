/*
 * Checks how the facts about a machine are gathered, from the single pieces up to the whole: one
 * line of a program's output, the boot id, the capability list with its digest, then collect,
 * which joins them. Programs are answered by a FakeRunner scripted by tool and arguments, and
 * files are read below a temporary directory passed as the system root, so both have to be set up
 * before the call under test. The last case alone uses a real runner and the default root.
 */
#include "core/system_facts/collect.hpp"

#include "core/command/process_runner.hpp"
#include "core/system_facts/boot_id.hpp"
#include "core/system_facts/bounded_command.hpp"
#include "core/system_facts/capability_catalogue.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"

namespace quorvane::system_facts {
namespace {

namespace cmd = quorvane::command;
using test_support::FakeRunner;
using test_support::TempDir;
using test_support::write_file;

// Each row scripts one answer of hostname and the value expected from it, where nullopt means that
// the output is refused as a whole, not repaired.
TEST(RunBoundedCommand, KeepsOneCleanLineOnly) {
    // The size is judged on the raw output: 1024 letters pass, but the same letters with a line
    // feed make 1025 bytes and are refused, although trimming would bring them back to 1024. In
    // the byte escapes, the letter x after \xff and \x1b is no hex digit, so it ends the escape
    // and stays a character of its own.
    const struct {
        const char* name;
        boost::system::result<cmd::Output, cmd::CommandError> answer;
        std::optional<std::string> want;
    } cases[] = {
        {"name and line feed", cmd::Output{0, "box.example\n", "", false}, "box.example"},
        {"surrounding white space", cmd::Output{0, " \tbox\r\n", "", false}, "box"},
        {"two lines", cmd::Output{0, "a\nb\n", "", false}, std::nullopt},
        {"empty", cmd::Output{0, "\n", "", false}, std::nullopt},
        {"1024 bytes", cmd::Output{0, std::string(1024, 'h'), "", false}, std::string(1024, 'h')},
        {"1025 bytes before trimming", cmd::Output{0, std::string(1024, 'h') + "\n", "", false},
         std::nullopt},
        {"cut at the cap", cmd::Output{0, std::string(1025, 'h'), "", true}, std::nullopt},
        {"not UTF-8", cmd::Output{0, "bo\xffx\n", "", false}, std::nullopt},
        {"control character", cmd::Output{0, "bo\x1bx\n", "", false}, std::nullopt},
        {"exit status 1",
         cmd::CommandError{cmd::CommandErrorKind::Failed, Cause::text("exit status 1")},
         std::nullopt},
        {"cannot start", cmd::CommandError{cmd::CommandErrorKind::NotFound, Cause::text("x")},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner for each row, so that no earlier answer can serve a later one.
        FakeRunner runner;
        // The table's result type holds either an output or an error, and each is handed to the
        // runner as its own type.
        if (c.answer) {
            runner.on(cmd::Tool::Hostname, {}, *c.answer);
        } else {
            runner.on(cmd::Tool::Hostname, {}, c.answer.error());
        }
        EXPECT_EQ(run_bounded_command(runner, cmd::Tool::Hostname, {}), c.want);
    }
}

// The fake runner records what it was asked, which shows the policy that the returned text cannot:
// the tool is looked up on the search path, with the daemon's environment and without a timeout.
TEST(RunBoundedCommand, UsesTheDaemonsOwnPolicy) {
    FakeRunner runner;
    runner.on(cmd::Tool::Uname, {"-r"}, "6.5.6-300.fc39.x86_64\n");
    EXPECT_EQ(run_bounded_command(runner, cmd::Tool::Uname, {"-r"}), "6.5.6-300.fc39.x86_64");
    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].lookup, cmd::Lookup::SearchPath);
    EXPECT_EQ(calls[0].environment, cmd::Environment::Inherit);
    EXPECT_FALSE(calls[0].timeout);
}

// Covers a readable id, a malformed one and a missing file, in that order, on the same path.
TEST(BootId, ReadsTheKernelsIdOrMakesARandomOne) {
    TempDir root;
    const auto path = root.path() / "proc/sys/kernel/random/boot_id";
    std::filesystem::create_directories(path.parent_path());
    // Written in capitals to show that the id is parsed and printed again in lower case, not
    // passed on as text.
    write_file(path, "4B7E0C4C-7A59-4E43-9B0B-0E3B5D3C8A11\n");
    EXPECT_EQ(read_boot_id(SystemRoot(root.path())).to_string(),
              "4b7e0c4c-7a59-4e43-9b0b-0e3b5d3c8a11");

    // Bad text and a missing file both lead to a made-up id. That the two differ shows that each
    // call makes a new one, not a fixed substitute.
    write_file(path, "not a uuid\n");
    const auto first = read_boot_id(SystemRoot(root.path()));
    std::filesystem::remove(path);
    const auto second = read_boot_id(SystemRoot(root.path()));
    EXPECT_NE(first, second);
    // The version is the high half of byte 6: in an id whose third group is 4e43 that byte is
    // 0x4e, and 0x4e >> 4 is 4.
    EXPECT_EQ(first.bytes()[6] >> 4, 4);  // version 4
}

// The size is asserted first because the entries are then reached by position. Both the order and
// the fields of the sampled entries count here, unlike in the digest.
TEST(CapabilityCatalogue, HasTheAdvertisedEntriesInOrder) {
    const auto catalogue = capability_catalogue();
    ASSERT_EQ(catalogue.size(), 21u);
    EXPECT_EQ(catalogue.front(),
              (payloads::CapabilityDescriptor{"system.heartbeat", 1,
                                              payloads::CapabilityRisk::ReadOnly, false}));
    EXPECT_EQ(catalogue[3], (payloads::CapabilityDescriptor{
                                "terminal.root", 1, payloads::CapabilityRisk::Destructive, true}));
    EXPECT_EQ(catalogue.back().id, "schedules.manage");
    for (const auto& c : catalogue) EXPECT_EQ(c.version, 1u) << c.id;
}

TEST(CapabilityCatalogue, DigestIsFixedAndFollowsTheIds) {
    // SHA-256 of the 21 ids sorted and joined by line feeds, computed outside the agent.
    EXPECT_EQ(capabilities_digest(capability_catalogue()),
              "Wk7NIwJmf3OFgoweF19+xE1O0pQWabRv4KVW/jQhm8M=");
    // Swapping the ends changes the order but not the set of ids, so the digest has to stay. After
    // the swap the last entry is the former first, system.heartbeat, and dropping it changes the
    // set and with it the digest.
    auto shuffled = capability_catalogue();
    std::swap(shuffled.front(), shuffled.back());
    EXPECT_EQ(capabilities_digest(shuffled), capabilities_digest(capability_catalogue()));
    shuffled.pop_back();
    EXPECT_NE(capabilities_digest(shuffled), capabilities_digest(capability_catalogue()));
}

// Each source holds a distinct value, so a fact taken from the wrong place would show.
TEST(Collect, GathersEveryFactFromItsSource) {
    TempDir root;
    std::filesystem::create_directories(root.path() / "etc");
    std::filesystem::create_directories(root.path() / "proc/sys/kernel/random");
    write_file(root.path() / "etc/os-release",
               test_support::read_fixture("system_facts/os-release-fedora"));
    write_file(root.path() / "proc/sys/kernel/random/boot_id",
               "0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a\n");
    FakeRunner runner;
    runner.on(cmd::Tool::Uname, {"-r"}, "6.5.6-300.fc39.x86_64\n");
    runner.on(cmd::Tool::Hostname, {}, "box.example\n");
    // Random for each run, so finding it in the facts proves that it was handed through.
    const auto device = base::Uuid::new_v4();

    auto facts = collect({runner, SystemRoot(root.path())}, device);
    ASSERT_TRUE(facts) << facts.error().message();
    EXPECT_EQ(facts->device_id, device);
    EXPECT_EQ(facts->boot_id.to_string(), "0f2b5c7e-8d31-4a8e-b3c1-5f6e7d8c9b0a");
    EXPECT_EQ(facts->agent_version, "1.0.0");
    EXPECT_EQ(facts->agent_build, 1u);
    EXPECT_EQ(facts->hostname, "box.example");
    EXPECT_EQ(facts->architecture, "x86_64");
    // Joined from two sources: the id, version and full name come from os-release, the kernel
    // release from uname without its line feed.
    EXPECT_EQ(facts->operating_system,
              (payloads::OperatingSystemPayload{"fedora", "39", "Fedora Linux 39 (Server Edition)",
                                                "6.5.6-300.fc39.x86_64"}));
    EXPECT_EQ(facts->capabilities, capability_catalogue());
}

// The root is empty and both programs fail, yet collect succeeds: each missing fact gets its own
// substitute, and the boot id is a generated one, not nil.
TEST(Collect, FallsBackWhenProgramsFailOrFilesAreMissing) {
    TempDir root;
    FakeRunner runner;
    runner.on(cmd::Tool::Uname, {"-r"},
              cmd::CommandError{cmd::CommandErrorKind::NotFound, Cause::text("uname")});
    runner.on(cmd::Tool::Hostname, {},
              cmd::CommandError{cmd::CommandErrorKind::Failed, Cause::text("exit status 1")});
    auto facts = collect({runner, SystemRoot(root.path())}, base::Uuid::new_v4());
    ASSERT_TRUE(facts) << facts.error().message();
    EXPECT_EQ(facts->hostname, "unknown-host");
    EXPECT_EQ(facts->operating_system,
              (payloads::OperatingSystemPayload{"unknown", "unknown", "Unknown Linux", "unknown"}));
    EXPECT_FALSE(facts->boot_id.is_nil());
}

// The real values differ between machines, so only their presence is checked. "unknown" is
// excluded as well because it is the substitute for a failed uname, which a check for non-empty
// text would let through.
TEST(Collect, WorksOnThisMachine) {
    cmd::ProcessRunner runner;
    auto facts = collect({runner}, base::Uuid::new_v4());
    ASSERT_TRUE(facts) << facts.error().message();
    EXPECT_FALSE(facts->operating_system.kernel_release.empty());
    EXPECT_NE(facts->operating_system.kernel_release, "unknown");
}

}  // namespace
}  // namespace quorvane::system_facts
