// Feeds one input to every parser of the system facts and checks the promises they make about
// their results.
#include "core/system_facts/memory.hpp"
#include "core/system_facts/os_release_parser.hpp"
#include "core/system_facts/processor_count.hpp"
#include "core/system_facts/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::system_facts;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The collector only parses text it has checked to be UTF-8.
    if (is_valid_utf8(text)) {
        for (const auto& [key, value] : parse_os_release(text)) {
            if (value.size() > kMaxOsReleaseValueBytes || has_control_character(value)) {
                std::abort();
            }
            for (char c : key) {
                if (!((c >= 'A' && c <= 'Z') || c == '_')) std::abort();
            }
        }
        const auto trimmed = trim_white_space(text);
        if (!is_valid_utf8(trimmed) || trimmed.size() > text.size()) std::abort();
    }
    static_cast<void>(has_control_character(text));
    if (auto total = parse_mem_total(text); total && *total % 1024 != 0) std::abort();
    if (auto cpus = parse_cpu_max(text); cpus && *cpus < 1) std::abort();
    if (auto cpus = parse_cfs_quota(text.substr(0, size / 2), text.substr(size / 2));
        cpus && *cpus < 1) {
        std::abort();
    }
    static_cast<void>(parse_proc_cgroup(text));
    static_cast<void>(parse_mountinfo(text));
    return 0;
}
