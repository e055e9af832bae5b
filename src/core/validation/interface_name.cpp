#include "core/validation/interface_name.hpp"

#include "core/validation/shared_rules.hpp"

namespace quorvane::validation {

bool has_interface_name_bytes(std::string_view text) noexcept {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
        if (c == ' ' || c == '/' || c == ':' || c == ';' || c == '\\') return false;
    }
    return true;
}

Result<> check_interface_name(std::string_view text) {
    constexpr FieldPath kPath = "network.interface.name";
    if (auto bounded = check_bounded_text(text, kPath, kMaxInterfaceNameChars); !bounded) {
        return bounded;
    }
    if (!has_interface_name_bytes(text)) return ValidationError::invalid_field(kPath);
    return {};
}

}  // namespace quorvane::validation
