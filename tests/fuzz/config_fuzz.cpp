// Any bytes given as agent.toml end in a configuration or in a ConfigError whose report can be
// printed; the checks of a configuration that decodes hold.
#include "core/config/load.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto config = quorvane::config::parse(bytes);
    if (config) {
        if (!config->validate()) std::abort();
    } else {
        const auto message = config.error().message();
        if (message.empty()) std::abort();
    }
    return 0;
}
