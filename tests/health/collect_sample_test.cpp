#include "core/health/collect_sample.hpp"

#include "core/command/process_runner.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/fake_runner.hpp"
#include "support/test_support.hpp"
#include "support/tool_stubs.hpp"

namespace quorvane::health {
namespace {

namespace fs = std::filesystem;
namespace cmd = quorvane::command;
using test_support::FakeRunner;
using test_support::TempDir;
using test_support::write_file;

const base::Uuid kDevice = base::Uuid::parse("0f8e2d1c-3b4a-4596-8877-665544332211").value();

// A copy of the captured /proc tree in a temporary directory, with a scripted systemctl.
class CollectSampleTest : public ::testing::Test {
protected:
    CollectSampleTest() {
        fs::copy(fs::path(QUORVANE_FIXTURES_DIR) / "health" / "captured-root", root_.path(),
                 fs::copy_options::recursive);
    }

    Result<payloads::HealthSamplePayload> collect() {
        return collect_sample(
            SampleSources{.runner = runner_, .root = SourceRoot(root_.path()), .cpu_interval = {}},
            kDevice);
    }
    void put(const std::string& absolute, const std::string& text) {
        fs::path path = root_.path() / fs::path(absolute).relative_path();
        fs::create_directories(path.parent_path());
        write_file(path, text);
    }
    void remove(const std::string& absolute) {
        fs::remove(root_.path() / fs::path(absolute).relative_path());
    }
    void systemctl_prints(std::string out) {
        runner_.on(cmd::Tool::Systemctl, kFailedUnitsArgs, std::move(out));
    }

    TempDir root_;
    FakeRunner runner_;
};

TEST_F(CollectSampleTest, TakesEverySourceOfTheCapturedSystem) {
    systemctl_prints(test_support::read_fixture("health/systemctl-failed.txt"));
    const auto before = base::DateTime::now();
    auto sample = collect();
    const auto after = base::DateTime::now();
    ASSERT_TRUE(sample) << sample.error().message();
    EXPECT_EQ(sample->device_id, kDevice);
    EXPECT_GE(sample->observed_at, before);
    EXPECT_LE(sample->observed_at, after);
    EXPECT_EQ(sample->uptime_seconds, 591u);
    EXPECT_EQ(sample->load_average_1, 1.97);
    EXPECT_EQ(sample->load_average_5, 1.0);
    EXPECT_EQ(sample->load_average_15, 0.46);
    EXPECT_EQ(sample->memory_total_bytes, 24682084ull * 1024);
    EXPECT_EQ(sample->memory_available_bytes, 24086856ull * 1024);
    EXPECT_EQ(sample->swap_total_bytes, 0u);
    EXPECT_EQ(sample->swap_free_bytes, 0u);
    // The same /proc/stat read twice: the counters did not advance.
    EXPECT_EQ(sample->cpu_usage_percent, 0.0);
    EXPECT_EQ(sample->network_received_bytes, 39520707u);
    EXPECT_EQ(sample->network_transmitted_bytes, 67589u);
    EXPECT_EQ(sample->failed_service_count, 2u);
    EXPECT_FALSE(sample->reboot_required);
    EXPECT_FALSE(sample->mandatory_access_control);
}

TEST_F(CollectSampleTest, RunsSystemctlThroughTheSearchPathWithTheDaemonsEnvironment) {
    systemctl_prints("");
    ASSERT_TRUE(collect());
    auto calls = runner_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool, cmd::Tool::Systemctl);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"--failed", "--no-legend", "--plain", "--state=failed"}));
    EXPECT_EQ(calls[0].lookup, cmd::Lookup::SearchPath);
    EXPECT_EQ(calls[0].environment, cmd::Environment::Inherit);
    EXPECT_EQ(calls[0].timeout, std::chrono::milliseconds(15'000));
}

TEST_F(CollectSampleTest, AHungSystemctlIsKilledAndCountsNoFailedUnits) {
    test_support::StubTools tools;
    const auto pid_file = tools / "pid";
    tools.add("systemctl", "sleep 600 & echo $! > '" + pid_file.string() + "'; wait");
    // The count finds systemctl through the search path.
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", tools.path().c_str(), 1);
    cmd::ProcessRunner real;
    auto sample =
        collect_sample(SampleSources{.runner = real,
                                     .root = SourceRoot(root_.path()),
                                     .cpu_interval = {},
                                     .failed_units_timeout = std::chrono::milliseconds(300)},
                       kDevice);
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(sample) << sample.error().message();
    EXPECT_EQ(sample->failed_service_count, 0u);
    EXPECT_TRUE(test_support::process_ended(std::stoi(test_support::read_file(pid_file))));
}

TEST_F(CollectSampleTest, AFailingSystemctlCountsNoFailedUnits) {
    runner_.on(cmd::Tool::Systemctl, kFailedUnitsArgs,
               cmd::CommandError{cmd::CommandErrorKind::NotFound, Cause::text("no systemctl")});
    auto absent = collect();
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->failed_service_count, 0u);

    FakeRunner failing;
    failing.on(
        cmd::Tool::Systemctl, kFailedUnitsArgs,
        cmd::Output{
            .exit_status = 1, .out = "a.service\nb.service\n", .err = "", .truncated = false});
    auto sample = collect_sample(
        SampleSources{.runner = failing, .root = SourceRoot(root_.path()), .cpu_interval = {}},
        kDevice);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->failed_service_count, 0u);
}

TEST_F(CollectSampleTest, AnUnreadableSourceEndsTheSampleWithRead) {
    for (const char* source :
         {"/proc/uptime", "/proc/loadavg", "/proc/meminfo", "/proc/stat", "/proc/net/dev"}) {
        SCOPED_TRACE(source);
        TempDir other;
        fs::copy(root_.path(), other.path(), fs::copy_options::recursive);
        fs::remove(other.path() / fs::path(source).relative_path());
        FakeRunner runner;
        auto sample = collect_sample(
            SampleSources{.runner = runner, .root = SourceRoot(other.path()), .cpu_interval = {}},
            kDevice);
        ASSERT_FALSE(sample);
        EXPECT_EQ(sample.error().kind(), HealthErrorKind::Read);
        EXPECT_EQ(sample.error().message(),
                  "health data could not be read: No such file or directory (os error 2)");
        // The collection stops at the first failure: systemctl never ran.
        EXPECT_TRUE(runner.calls().empty());
    }
}

TEST_F(CollectSampleTest, AnInvalidSourceEndsTheSampleWithInvalid) {
    const struct {
        const char* source;
        const char* text;
    } cases[] = {
        {"/proc/uptime", "\n"},
        {"/proc/loadavg", "0.1 0.2\n"},
        {"/proc/meminfo", "MemFree: 1 kB\n"},
        {"/proc/stat", "cpu 1 2 3\n"},
        {"/proc/net/dev", "h\nh\n eth0: 1 2 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        TempDir other;
        fs::copy(root_.path(), other.path(), fs::copy_options::recursive);
        write_file(other.path() / fs::path(c.source).relative_path(), c.text);
        FakeRunner runner;
        auto sample = collect_sample(
            SampleSources{.runner = runner, .root = SourceRoot(other.path()), .cpu_interval = {}},
            kDevice);
        ASSERT_FALSE(sample);
        EXPECT_EQ(sample.error().kind(), HealthErrorKind::Invalid);
        EXPECT_EQ(sample.error().message(), "health data is invalid");
    }
}

TEST_F(CollectSampleTest, ASourceThatIsNotUtf8CannotBeRead) {
    put("/proc/loadavg", "0.1 0.2 0.3 \xff\n");
    auto sample = collect();
    ASSERT_FALSE(sample);
    EXPECT_EQ(sample.error().kind(), HealthErrorKind::Read);
}

TEST_F(CollectSampleTest, ALoadavgThatCannotBeOpenedIsAReadError) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
    fs::permissions(root_.path() / "proc/loadavg", fs::perms::none);
    auto sample = collect();
    ASSERT_FALSE(sample);
    EXPECT_EQ(sample.error().message(),
              "health data could not be read: Permission denied (os error 13)");
}

TEST_F(CollectSampleTest, EitherRebootMarkerSetsTheFlag) {
    const struct {
        const char* name;
        const char* marker;
        bool want;
    } cases[] = {
        {"run", "run/reboot-required", true},
        {"var/run", "var/run/reboot-required", true},
        {"a directory counts", "run/reboot-required/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir other;
        fs::copy(root_.path(), other.path(), fs::copy_options::recursive);
        fs::path marker = other.path() / c.marker;
        fs::create_directories(marker.parent_path());
        if (std::string_view(c.marker).ends_with('/')) {
            fs::create_directories(marker);
        } else {
            write_file(marker, "");
        }
        FakeRunner runner;
        runner.on(cmd::Tool::Systemctl, kFailedUnitsArgs, std::string());
        auto sample = collect_sample(
            SampleSources{.runner = runner, .root = SourceRoot(other.path()), .cpu_interval = {}},
            kDevice);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->reboot_required, c.want);
    }
}

TEST_F(CollectSampleTest, ADanglingMarkerLinkIsNoMarker) {
    systemctl_prints("");
    fs::create_directories(root_.path() / "run");
    fs::create_symlink(root_.path() / "nowhere", root_.path() / "run/reboot-required");
    auto sample = collect();
    ASSERT_TRUE(sample);
    EXPECT_FALSE(sample->reboot_required);
}

TEST_F(CollectSampleTest, MandatoryAccessControlFromSelinuxThenAppArmor) {
    systemctl_prints("");
    put("/sys/module/apparmor/parameters/enabled", "Y\n");
    auto apparmor = collect();
    ASSERT_TRUE(apparmor);
    EXPECT_EQ(apparmor->mandatory_access_control, "AppArmor enabled");

    put("/sys/fs/selinux/enforce", "1\n");
    auto enforcing = collect();
    ASSERT_TRUE(enforcing);
    EXPECT_EQ(enforcing->mandatory_access_control, "SELinux enforcing");

    put("/sys/fs/selinux/enforce", "0");
    auto permissive = collect();
    ASSERT_TRUE(permissive);
    EXPECT_EQ(permissive->mandatory_access_control, "SELinux permissive");

    // An SELinux file that is not UTF-8 cannot be read: AppArmor decides.
    put("/sys/fs/selinux/enforce", "\xff");
    auto unreadable = collect();
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->mandatory_access_control, "AppArmor enabled");
}

TEST(CollectSampleOfThisMachine, GivesPlausibleValues) {
    auto sample = collect_sample(kDevice);
    ASSERT_TRUE(sample) << sample.error().message();
    EXPECT_GE(sample->uptime_seconds, 1u);
    EXPECT_GT(sample->memory_total_bytes, 0u);
    EXPECT_LE(sample->memory_available_bytes, sample->memory_total_bytes);
    EXPECT_GE(sample->cpu_usage_percent, 0.0);
    EXPECT_LE(sample->cpu_usage_percent, 100.0);
}

}  // namespace
}  // namespace quorvane::health
