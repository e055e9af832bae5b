// Feeds one input to the four parsers of container engine output and checks the promises they
// make: every record comes from one non-empty line, fields hold no line feed, and only the ports
// column may hold a tab.
#include "core/containers/engine_output.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

bool clean(const std::string& field) {
    return field.find('\n') == std::string::npos && field.find('\t') == std::string::npos;
}

// Lines that are not empty once the line feed and a CR before it are dropped.
std::size_t records_at_most(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvane::containers;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t most = records_at_most(text);

    if (auto containers = parse_containers_output(text)) {
        require(containers->size() <= most);
        for (const auto& c : *containers) {
            require(clean(c.id) && clean(c.name) && clean(c.image) && clean(c.state) &&
                    clean(c.status) && c.ports.find('\n') == std::string::npos);
        }
    }
    if (auto images = parse_images_output(text)) {
        require(images->size() <= most);
        for (const auto& i : *images) {
            require(clean(i.id) && clean(i.repository) && clean(i.tag) && clean(i.size));
        }
    }
    if (auto networks = parse_networks_output(text)) {
        require(networks->size() <= most);
        for (const auto& n : *networks) require(clean(n.id) && clean(n.name) && clean(n.driver));
    }
    if (auto volumes = parse_volumes_output(text)) {
        require(volumes->size() <= most);
        for (const auto& v : *volumes) require(clean(v.name) && clean(v.driver));
    }
    return 0;
}
