// The cost of the session layer on a terminal: an echo round trip through `write_input` and
// polling `read_output` against the same round trip on a raw terminal pair, and reading a full
// 524,288-byte output window by cursor. The program on the terminal is cat: a typed line comes
// back twice, once as the terminal's echo and once as cat's copy.

#include "core/terminal/output_buffer.hpp"
#include "core/terminal/pty.hpp"
#include "core/terminal/session_table.hpp"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <thread>

namespace {

namespace terminal = quorvane::terminal;
using quorvane::base::Uuid;

const Uuid kOwner = Uuid::new_v4();
constexpr std::string_view kLine = "x\n";
constexpr std::size_t kRoundTrip = 6;  // "x\r\n" echoed, then "x\r\n" from cat

std::string cat_path() {
    return ::access("/usr/bin/cat", X_OK) == 0 ? "/usr/bin/cat" : "/bin/cat";
}

// A program run directly on the terminal, with no variables or working directory of its own.
terminal::ShellCommand program(std::string path, std::vector<std::string> args = {}) {
    terminal::ShellCommand command;
    command.program = std::move(path);
    command.args = std::move(args);
    return command;
}

void BM_EchoRawPty(benchmark::State& state) {
    auto pair = terminal::open_pty(24, 80);
    if (!pair) {
        state.SkipWithError(pair.error().c_str());
        return;
    }
    auto child =
        terminal::spawn_on_pty(program(cat_path()), pair->slave.get(), std::chrono::seconds(5));
    if (!child) {
        state.SkipWithError(child.error().c_str());
        return;
    }
    pair->slave.reset();
    const int master = pair->master.get();
    std::array<char, 256> chunk{};
    for (auto _ : state) {
        if (::write(master, kLine.data(), kLine.size()) != static_cast<ssize_t>(kLine.size())) {
            state.SkipWithError("write");
            break;
        }
        std::size_t got = 0;
        while (got < kRoundTrip) {
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, 1000);
            const ssize_t n = ::read(master, chunk.data(), chunk.size());
            if (n > 0) got += static_cast<std::size_t>(n);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        }
    }
    child->end();
}
BENCHMARK(BM_EchoRawPty)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EchoThroughSession(benchmark::State& state) {
    terminal::TerminalSessionTable table;
    auto id = terminal::spawn_session(table, kOwner, 80, 24, program(cat_path()), std::nullopt);
    if (!id) {
        state.SkipWithError(id.error().message().c_str());
        return;
    }
    const std::span<const std::uint8_t> line(reinterpret_cast<const std::uint8_t*>(kLine.data()),
                                             kLine.size());
    std::uint64_t cursor = 0;
    std::uint64_t polls = 0;
    for (auto _ : state) {
        if (!terminal::write_input(table, kOwner, *id, line, std::nullopt)) {
            state.SkipWithError("write_input");
            break;
        }
        const auto want = cursor + kRoundTrip;
        while (cursor < want) {
            auto output = terminal::read_output(table, kOwner, *id, cursor, std::nullopt);
            ++polls;
            if (!output || output->exited) {
                state.SkipWithError("read_output");
                return;
            }
            if (output->next_cursor == cursor) std::this_thread::yield();
            cursor = output->next_cursor;
        }
    }
    state.counters["polls_per_trip"] =
        benchmark::Counter(static_cast<double>(polls) / static_cast<double>(state.iterations()));
    terminal::close_session(table, kOwner, *id, std::nullopt);
}
BENCHMARK(BM_EchoThroughSession)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A session whose program wrote more than the window and ended; each iteration reads the whole
// kept window from its base, one at-most-49,152-byte read (base64 encoded) after the other.
void BM_ReadFullWindow(benchmark::State& state) {
    terminal::TerminalSessionTable table;
    const std::string head = ::access("/usr/bin/head", X_OK) == 0 ? "/usr/bin/head" : "/bin/head";
    auto id = terminal::spawn_session(table, kOwner, 80, 24,
                                      program(head, {"-c", "600000", "/dev/zero"}), std::nullopt);
    if (!id) {
        state.SkipWithError(id.error().message().c_str());
        return;
    }
    std::uint64_t base = 0;
    std::uint64_t end = 0;
    for (;;) {  // until the program's output has all arrived
        auto output = terminal::read_output(table, kOwner, *id, UINT64_MAX, std::nullopt);
        if (!output) {
            state.SkipWithError("read_output");
            return;
        }
        end = output->next_cursor;
        if (output->exited) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    base = end - terminal::kOutputWindow;
    std::size_t reads = 0;
    for (auto _ : state) {
        std::uint64_t cursor = 0;
        reads = 0;
        while (cursor < end) {
            auto output = terminal::read_output(table, kOwner, *id, cursor, std::nullopt);
            if (!output) {
                state.SkipWithError("read_output");
                return;
            }
            cursor = output->next_cursor;
            ++reads;
            benchmark::DoNotOptimize(output->data.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(end - base));
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["window_bytes"] = static_cast<double>(end - base);
    terminal::close_session(table, kOwner, *id, std::nullopt);
}
BENCHMARK(BM_ReadFullWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
