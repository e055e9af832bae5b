#include "core/protocol/response.hpp"

#include "core/base/ascii.hpp"

namespace quorvane::protocol {

std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) noexcept {
    for (const auto& header : headers) {
        if (base::equals_ignoring_ascii_case(header.name, name)) {
            return std::string_view(header.value);
        }
    }
    return std::nullopt;
}

std::string_view Response::header(std::string_view name) const noexcept {
    return find_header(headers, name).value_or(std::string_view{});
}

Response plain_text_response(std::uint16_t status, std::string body) {
    Response response;
    response.status = status;
    response.headers.push_back({"content-type", "text/plain; charset=utf-8"});
    response.body = std::move(body);
    return response;
}

}  // namespace quorvane::protocol
