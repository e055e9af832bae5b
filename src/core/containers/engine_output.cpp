#include "core/containers/engine_output.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace quorvane::containers {
namespace {

// The fields of one line, cut at every tab; n tabs give n + 1 fields, empty ones included.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// Runs `build` on the fields of every non-empty line, which has at least `minimum` of them.
template <class Record, class Build>
Result<std::vector<Record>> parse_lines(std::string_view text, std::size_t minimum, Build build) {
    std::vector<Record> records;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        std::string_view line;
        if (feed == std::string_view::npos) {
            // The last piece without a line feed stays as it is, a trailing CR included.
            line = text.substr(start);
            start = text.size();
        } else {
            line = text.substr(start, feed - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            start = feed + 1;
        }
        if (line.empty()) continue;
        const auto fields = split_fields(line);
        if (fields.size() < minimum) return ContainerErrorKind::InvalidOutput;
        records.push_back(build(fields));
    }
    return records;
}

std::string text_of(std::string_view field) {
    return std::string(field);
}

}  // namespace

Result<std::vector<payloads::ContainerPayload>> parse_containers_output(std::string_view text) {
    return parse_lines<payloads::ContainerPayload>(text, 6, [](const auto& f) {
        // The ports column is whatever follows the fifth tab, tabs and all.
        std::string ports(f[5]);
        for (std::size_t i = 6; i < f.size(); ++i) {
            ports.push_back('\t');
            ports.append(f[i]);
        }
        return payloads::ContainerPayload{text_of(f[0]), text_of(f[1]), text_of(f[2]),
                                          text_of(f[3]), text_of(f[4]), std::move(ports)};
    });
}

Result<std::vector<payloads::ContainerImagePayload>> parse_images_output(std::string_view text) {
    return parse_lines<payloads::ContainerImagePayload>(text, 4, [](const auto& f) {
        return payloads::ContainerImagePayload{text_of(f[0]), text_of(f[1]), text_of(f[2]),
                                               text_of(f[3])};
    });
}

Result<std::vector<payloads::ContainerNetworkPayload>> parse_networks_output(
    std::string_view text) {
    return parse_lines<payloads::ContainerNetworkPayload>(text, 3, [](const auto& f) {
        return payloads::ContainerNetworkPayload{text_of(f[0]), text_of(f[1]), text_of(f[2])};
    });
}

Result<std::vector<payloads::ContainerVolumePayload>> parse_volumes_output(std::string_view text) {
    return parse_lines<payloads::ContainerVolumePayload>(text, 2, [](const auto& f) {
        return payloads::ContainerVolumePayload{text_of(f[0]), text_of(f[1])};
    });
}

}  // namespace quorvane::containers
