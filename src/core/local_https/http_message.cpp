#include "core/local_https/http_message.hpp"

#include "core/base/ascii.hpp"

namespace quorvane::local_https {

std::optional<std::string_view> find_header(const std::vector<protocol::Header>& headers,
                                            std::string_view name) noexcept {
    for (const auto& header : headers) {
        if (base::equals_ignoring_ascii_case(header.name, name))
            return std::string_view(header.value);
    }
    return std::nullopt;
}

}  // namespace quorvane::local_https
