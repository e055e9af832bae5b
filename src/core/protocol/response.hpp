#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::protocol {

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

// An HTTP answer as plain values, so the reply writers stay free of any HTTP library; the
// transports turn it into their own response type.
struct Response {
    std::uint16_t status = 200;
    std::vector<Header> headers;
    std::string body;

    // The value of the first header of that name (names compared without case), or empty.
    std::string_view header(std::string_view name) const noexcept;
};

inline constexpr std::string_view kJsonContentType = "application/json";

// The value of the first header of that name (names compared without case), if any.
std::optional<std::string_view> find_header(const std::vector<Header>& headers,
                                            std::string_view name) noexcept;

// An answer in plain UTF-8 text.
Response plain_text_response(std::uint16_t status, std::string body);

}  // namespace quorvane::protocol
