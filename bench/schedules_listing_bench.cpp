// The schedule listing as a user waits for it: 512 timers from captured systemctl output and
// 2,048 cron entries in crontabs of a temporary root, sorted and checked.

#include "core/schedules/listing.hpp"
#include "core/schedules/timers.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace cmd = quorvane::command;
namespace schedules = quorvane::schedules;

// A fixture that cannot be opened reads as an empty string; the constructor below then throws
// std::out_of_range from replace, because the Id line is not found.
std::string read_fixture(const std::string& name) {
    std::ifstream in(fs::path(QUORVANE_SOURCE_DIR) / "tests/fixtures/schedules" / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The listings of 512 timers: the captured blocks repeated under new names.
class CapturedSystemctl final : public cmd::Runner {
public:
    CapturedSystemctl() {
        const std::string show = read_fixture("show-timers.txt");
        // The first block, cut just after the newline that ends its last property. The newline
        // added behind each copy then makes the blank line between blocks.
        const std::string block = show.substr(0, show.find("\n\n") + 1);
        for (int i = 0; i < 512; ++i) {
            const std::string name = "bench-" + std::to_string(1000 + i) + ".timer";
            unit_files_ += name + " enabled enabled\n";
            std::string renamed = block;
            // The fixture's first block must be the one of apt-daily-upgrade.timer: replace throws
            // when this Id is absent. The block's other properties keep their captured values.
            renamed.replace(renamed.find("Id=apt-daily-upgrade.timer"),
                            std::string_view("Id=apt-daily-upgrade.timer").size(), "Id=" + name);
            show_ += renamed + "\n";
        }
    }
    // The first argument alone picks the text: list-unit-files gets the unit files, any other
    // command the property blocks. An invocation without arguments throws from at().
    cmd::Result<cmd::Output> run(const cmd::Invocation& invocation) override {
        cmd::Output output;
        output.out = invocation.args.at(0) == "list-unit-files" ? unit_files_ : show_;
        return output;
    }

private:
    std::string unit_files_;
    std::string show_;
};

struct Machine {
    Machine() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/schedules-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        root = pattern;
        fs::create_directories(root / "etc/cron.d");
        for (int file = 0; file < 8; ++file) {
            // Each stream closes at the end of its pass, so the crontabs are written out before a
            // listing reads them.
            std::ofstream out(root / "etc/cron.d" / ("jobs" + std::to_string(file)));
            out << "SHELL=/bin/sh\n";
            for (int i = 0; i < 256; ++i) {
                // No id repeats: entry 5 of file 3 is 3005, and 256 entries stay below the step of
                // 1000.
                out << "*/5 * * * * root /usr/local/bin/job --id " << file * 1000 + i
                    << " >/dev/null 2>&1\n";
            }
        }
        system = std::make_shared<schedules::ScheduleSystem>(std::make_shared<CapturedSystemctl>(),
                                                             schedules::FileRoot(root));
    }
    ~Machine() { fs::remove_all(root); }
    fs::path root;
    std::shared_ptr<schedules::ScheduleSystem> system;
};

void BM_ListTasks(benchmark::State& state) {
    Machine machine;
    for (auto _ : state) {
        auto listing = schedules::list_tasks(*machine.system);
        if (!listing) {
            state.SkipWithError(listing.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(listing->tasks.data());
    }
}
BENCHMARK(BM_ListTasks)->Unit(benchmark::kMillisecond);

void BM_ParseTimerBlocks(benchmark::State& state) {
    CapturedSystemctl systemctl;
    // Fetched once before the loop, so that making the text is not timed.
    const auto show = systemctl.run({.tool = cmd::Tool::Systemctl, .args = {"show"}})->out;
    for (auto _ : state) {
        auto blocks = schedules::parse_property_blocks(show);
        benchmark::DoNotOptimize(blocks);
    }
}
BENCHMARK(BM_ParseTimerBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
