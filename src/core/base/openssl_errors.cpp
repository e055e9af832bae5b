#include "core/base/openssl_errors.hpp"

#include <openssl/err.h>

#include <array>

namespace quorvane::base {

std::string openssl_errors(std::string_view fallback) {
    std::string out;
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        if (!out.empty()) out += "; ";
        out += buffer.data();
    }
    return out.empty() ? std::string(fallback) : out;
}

}  // namespace quorvane::base
