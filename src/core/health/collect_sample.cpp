#include "core/health/collect_sample.hpp"

#include "core/command/process_runner.hpp"
#include "core/health/failed_units_parser.hpp"
#include "core/health/loadavg_parser.hpp"
#include "core/health/mandatory_access_control.hpp"
#include "core/health/meminfo_parser.hpp"
#include "core/health/net_dev_parser.hpp"
#include "core/health/uptime_parser.hpp"

#include <thread>

namespace quorvane::health {

namespace {

std::optional<std::string> read_optional(const SourceRoot& root, std::string_view path) {
    auto text = root.read_text(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

Result<CpuTimes> read_cpu_times(const SourceRoot& root) {
    auto text = root.read_text(kStatPath);
    if (!text) return text.error();
    return parse_cpu_times(*text);
}

std::uint32_t failed_service_count(command::Runner& runner, std::chrono::milliseconds timeout) {
    auto invocation = command::daemon_invocation(command::Tool::Systemctl, kFailedUnitsArgs);
    invocation.timeout = timeout;
    auto out = runner.run(invocation);
    if (!out || out->exit_status != 0) return 0;
    return count_failed_units(out->out);
}

Result<payloads::HealthSamplePayload> collect_sample(const base::Uuid& device_id) {
    command::ProcessRunner runner;
    return collect_sample(SampleSources{.runner = runner}, device_id);
}

Result<payloads::HealthSamplePayload> collect_sample(const SampleSources& sources,
                                                     const base::Uuid& device_id) {
    const SourceRoot& root = sources.root;
    payloads::HealthSamplePayload sample;
    sample.device_id = device_id;

    auto uptime_text = root.read_text(kUptimePath);
    if (!uptime_text) return uptime_text.error();
    auto uptime = parse_uptime(*uptime_text);
    if (!uptime) return uptime.error();
    sample.uptime_seconds = *uptime;

    auto loadavg_text = root.read_text(kLoadavgPath);
    if (!loadavg_text) return loadavg_text.error();
    auto load = parse_loadavg(*loadavg_text);
    if (!load) return load.error();
    sample.load_average_1 = load->one;
    sample.load_average_5 = load->five;
    sample.load_average_15 = load->fifteen;

    auto meminfo_text = root.read_text(kMeminfoPath);
    if (!meminfo_text) return meminfo_text.error();
    auto memory = parse_meminfo(*meminfo_text);
    if (!memory) return memory.error();
    sample.memory_total_bytes = memory->memory_total_bytes;
    sample.memory_available_bytes = memory->memory_available_bytes;
    sample.swap_total_bytes = memory->swap_total_bytes;
    sample.swap_free_bytes = memory->swap_free_bytes;

    auto first = read_cpu_times(root);
    if (!first) return first.error();
    if (sources.cpu_interval.count() > 0) std::this_thread::sleep_for(sources.cpu_interval);
    auto second = read_cpu_times(root);
    if (!second) return second.error();
    sample.cpu_usage_percent = cpu_usage_percent(*first, *second);

    auto net_text = root.read_text(kNetDevPath);
    if (!net_text) return net_text.error();
    auto network = parse_net_dev(*net_text);
    if (!network) return network.error();
    sample.network_received_bytes = network->received_bytes;
    sample.network_transmitted_bytes = network->transmitted_bytes;

    sample.observed_at = base::DateTime::now();
    sample.failed_service_count =
        failed_service_count(sources.runner, sources.failed_units_timeout);
    sample.reboot_required =
        root.exists(kRebootRequiredPath) || root.exists(kVarRebootRequiredPath);

    auto selinux = read_optional(root, kSelinuxEnforcePath);
    // The AppArmor file is only consulted when SELinux is not there.
    auto apparmor = selinux ? std::nullopt : read_optional(root, kAppArmorEnabledPath);
    sample.mandatory_access_control = mandatory_access_control(selinux, apparmor);
    return sample;
}

}  // namespace quorvane::health
