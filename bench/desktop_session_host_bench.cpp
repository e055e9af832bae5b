// The helper's side of one session host start, without runuser: a host started with pipes in a
// group of its own, the request line written, its reply line read and parsed, the host reaped.
// Beside it the same host start with nothing said, so the difference is what the two lines cost.
#include "core/desktop_session/host_child.hpp"
#include "core/desktop_session/host_lines.hpp"

#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <string>

namespace {

using namespace quorvane;

const std::string kReply =
    R"({"started":{"session_id":"0f0e0d0c-0b0a-4908-8706-050403020100","answer_sdp":"v=0",)"
    R"("backend":"wayland_portal","codec":"h264"},"restore_token":"t"})";

payloads::DesktopSessionRequest request() {
    return {.payload = {.session_id = *base::Uuid::parse("0f0e0d0c-0b0a-4908-8706-050403020100"),
                        .execution_user = "alice",
                        .offer_sdp = std::string(4'096, 'v'),
                        .width = 1920,
                        .height = 1080,
                        .frames_per_second = 30,
                        .bitrate = 4'000'000},
            .restore_token = std::nullopt};
}

void reap(const desktop_session::HostChild& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
}

void BM_HostStartWithBothLines(benchmark::State& state) {
    const desktop_session::HostCommand host{
        "/bin/sh", {"-c", "read line; printf '%s\\n' '" + kReply + "'"}, {}};
    const auto line = request();
    for (auto _ : state) {
        auto child = desktop_session::spawn_host(host);
        if (!child) {
            state.SkipWithError("the host did not start");
            break;
        }
        if (!desktop_session::write_host_request(child->input.get(), line)) {
            state.SkipWithError("the request line was not written");
            break;
        }
        auto reply = desktop_session::read_host_line(child->output.get(), std::chrono::seconds(5));
        if (!reply || !desktop_session::parse_host_reply(*reply)) {
            state.SkipWithError("no reply");
            break;
        }
        reap(*child);
    }
}
BENCHMARK(BM_HostStartWithBothLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostStartAlone(benchmark::State& state) {
    const desktop_session::HostCommand host{"/bin/sh", {"-c", "exit 0"}, {}};
    for (auto _ : state) {
        auto child = desktop_session::spawn_host(host);
        if (!child) {
            state.SkipWithError("the host did not start");
            break;
        }
        reap(*child);
    }
}
BENCHMARK(BM_HostStartAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
