#include "core/pairing/control_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "fake_pairing_clock.hpp"
#include "support/test_support.hpp"

namespace quorvane::pairing {
namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const base::Uuid kPairing = *base::Uuid::parse("6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90");
const base::Uuid kOther = *base::Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

PairingPrompt sample_prompt(std::uint32_t nanoseconds = 0) {
    return {kPairing,
            "iPad",
            "000123",
            {"files.read", "terminal.pty"},
            base::DateTime::from_unix(1'800'000'300, nanoseconds)};
}

TEST(ControlFiles, AreWrittenCompactlyInDeclarationOrder) {
    TempDir dir;
    ASSERT_TRUE(write_prompt(dir.path(), sample_prompt(120'000'000)));
    EXPECT_EQ(read_file(dir / "pairing-prompt.json"),
              R"({"pairing_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90","client_name":"iPad",)"
              R"("comparison_code":"000123","accepted_capabilities":["files.read","terminal.pty"],)"
              R"("expires_at":"2027-01-15T08:05:00.120Z"})");
    ASSERT_TRUE(write_decision(dir.path(), kPairing, true));
    EXPECT_EQ(read_file(dir / "pairing-decision.json"),
              R"({"pairing_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90","approved":true})");
    ASSERT_TRUE(write_result(dir.path(), kPairing, false, kRejectedMessage));
    EXPECT_EQ(read_file(dir / "pairing-result.json"),
              R"({"pairing_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90","paired":false,)"
              R"("message":"Kopplung abgelehnt"})");
    EXPECT_EQ(std::filesystem::status(dir / "pairing-result.json").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    test::FakePairingClock clock;
    ASSERT_TRUE(open_window(dir.path(), clock));
    EXPECT_EQ(read_file(dir / "pairing-window.json"), R"({"expires_at":"2027-01-15T08:05:00Z"})");
}

TEST(ControlFiles, ReadBackWhatWasWritten) {
    TempDir dir;
    ASSERT_TRUE(write_prompt(dir.path(), sample_prompt()));
    auto prompt = read_control_file<PairingPrompt>(dir.path(), kPromptFileName);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->comparison_code, "000123");
    EXPECT_EQ(prompt->accepted_capabilities.size(), 2u);
    // Any offset is taken and converted to UTC.
    write_file(dir / "pairing-window.json",
               R"( {"expires_at":"2027-01-15T10:05:00+02:00","x":1} )");
    auto window = read_control_file<PairingWindow>(dir.path(), kWindowFileName);
    ASSERT_TRUE(window) << window.error().message();
    EXPECT_EQ(window->expires_at, base::DateTime::from_unix(1'800'000'300, 0));
}

TEST(ControlFiles, ReadingRuleRefusesWhatIsNotASmallRegularFile) {
    TempDir dir;
    const std::string prompt_text = json::write(sample_prompt());
    write_file(dir / "exact.json", prompt_text + std::string(16384 - prompt_text.size(), ' '));
    write_file(dir / "over.json", prompt_text + std::string(16385 - prompt_text.size(), ' '));
    write_file(dir / "target.json", prompt_text);
    std::filesystem::create_symlink(dir / "target.json", dir / "link.json");
    std::filesystem::create_directory(dir / "dir.json");
    write_file(dir / "empty.json", "");
    write_file(dir / "half.json", prompt_text.substr(0, 20));
    write_file(
        dir / "repeated.json",
        R"({"pairing_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90","approved":true,"approved":false})");
    write_file(dir / "lacking.json", R"({"pairing_id":"6f1c9a52-0d4e-4b8a-9c3e-2a7b5d1e8f90"})");
    write_file(dir / "bad-uuid.json", R"({"pairing_id":"nope","approved":true})");

    EXPECT_TRUE(read_control_file<PairingPrompt>(dir.path(), "exact.json"));
    const struct {
        const char* file;
        PairingErrorKind want;
        const char* message_start;
    } cases[] = {
        {"over.json", PairingErrorKind::Store, "pairing state storage failed: unsafe state path"},
        {"link.json", PairingErrorKind::Store, "pairing state storage failed: unsafe state path"},
        {"dir.json", PairingErrorKind::Store, "pairing state storage failed: unsafe state path"},
        {"absent.json", PairingErrorKind::ControlFileMissing,
         "pairing control file is not present"},
        {"empty.json", PairingErrorKind::DecodeControl, "failed to decode pairing control state: "},
        {"half.json", PairingErrorKind::DecodeControl, "failed to decode pairing control state: "},
        {"repeated.json", PairingErrorKind::DecodeControl,
         "failed to decode pairing control state: "},
        {"lacking.json", PairingErrorKind::DecodeControl,
         "failed to decode pairing control state: missing field `approved` at line 1 column"},
        {"bad-uuid.json", PairingErrorKind::DecodeControl,
         "failed to decode pairing control state: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = std::string_view(c.file) == "over.json" || std::string_view(c.file) == "link.json"
                     ? read_control_file<PairingPrompt>(dir.path(), c.file).error()
                     : read_control_file<PairingDecision>(dir.path(), c.file).error();
        EXPECT_EQ(r.kind(), c.want);
        EXPECT_TRUE(r.message().starts_with(c.message_start)) << r.message();
    }
}

TEST(ControlFiles, OpeningTheWindowClearsEverythingAndSuccessKeepsTheResult) {
    TempDir dir;
    test::FakePairingClock clock;
    ASSERT_TRUE(write_prompt(dir.path(), sample_prompt()));
    ASSERT_TRUE(write_decision(dir.path(), kPairing, true));
    ASSERT_TRUE(write_result(dir.path(), kPairing, true, kPairedMessage));
    ASSERT_TRUE(open_window(dir.path(), clock));
    EXPECT_TRUE(std::filesystem::exists(dir / "pairing-window.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pairing-prompt.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pairing-decision.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pairing-result.json"));

    ASSERT_TRUE(write_prompt(dir.path(), sample_prompt()));
    ASSERT_TRUE(write_result(dir.path(), kPairing, true, kPairedMessage));
    clear_control_files(dir.path(), false);
    EXPECT_FALSE(std::filesystem::exists(dir / "pairing-window.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pairing-prompt.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "pairing-result.json"));
    clear_control_files(dir.path(), true);  // already absent: passed over
    EXPECT_FALSE(std::filesystem::exists(dir / "pairing-result.json"));
}

TEST(PromptWait, PollsUntilThePromptAppearsOrTheDeadline) {
    TempDir dir;
    auto clock = std::make_shared<test::FakePairingClock>();
    clock->on_pause = [&](int n) {
        if (n == 3) {
            ASSERT_TRUE(write_prompt(dir.path(), sample_prompt()));
        }
    };
    auto prompt = test_support::run(wait_for_prompt(dir.path(), 300s, clock));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(clock->pauses, 3);

    TempDir empty;
    auto idle = std::make_shared<test::FakePairingClock>();
    auto expired = test_support::run(wait_for_prompt(empty.path(), 1s, idle));
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().message(), "pairing session expired");
    EXPECT_EQ(idle->pauses, 4);  // attempts at 0, 250, 500, 750 and 1000 ms

    auto once = std::make_shared<test::FakePairingClock>();
    EXPECT_FALSE(test_support::run(wait_for_prompt(empty.path(), 0ms, once)));
    EXPECT_EQ(once->pauses, 0);
}

TEST(PromptWait, EndsAtOnceOnAnUnreadableFile) {
    TempDir dir;
    write_file(dir / "pairing-prompt.json", "{\"pairing_id\":");
    auto clock = std::make_shared<test::FakePairingClock>();
    auto prompt = test_support::run(wait_for_prompt(dir.path(), 300s, clock));
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error().kind(), PairingErrorKind::DecodeControl);
    EXPECT_EQ(clock->pauses, 0);
}

TEST(ResultWait, PassesOverAnotherPairingsResult) {
    TempDir dir;
    ASSERT_TRUE(write_result(dir.path(), kOther, true, kPairedMessage));
    auto clock = std::make_shared<test::FakePairingClock>();
    auto result = test_support::run(wait_for_result(dir.path(), kPairing, 2s, clock));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), PairingErrorKind::Expired);

    // A pause that ends past the deadline is followed by one more attempt, which counts.
    auto late = std::make_shared<test::FakePairingClock>();
    late->on_pause = [&](int n) {
        if (n == 1) {
            late->steady += 10s;
            ASSERT_TRUE(write_result(dir.path(), kPairing, false, kRejectedMessage));
        }
    };
    auto found = test_support::run(wait_for_result(dir.path(), kPairing, 1s, late));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->paired);
    EXPECT_EQ(found->message, "Kopplung abgelehnt");
}

TEST(DecisionWait, TakesOnlyADecisionForItsPairing) {
    TempDir dir;
    ASSERT_TRUE(write_decision(dir.path(), kOther, true));
    auto clock = std::make_shared<test::FakePairingClock>();
    clock->on_pause = [&](int n) {
        if (n == 2) {
            ASSERT_TRUE(write_decision(dir.path(), kPairing, false));
        }
    };
    auto decision = test_support::run(wait_for_decision(dir.path(), kPairing, 120s, clock));
    ASSERT_TRUE(decision);
    EXPECT_FALSE(*decision);
}

}  // namespace
}  // namespace quorvane::pairing
