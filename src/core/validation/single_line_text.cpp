#include "core/validation/single_line_text.hpp"

#include "core/validation/shared_rules.hpp"

namespace quorvane::validation {

Result<> check_single_line_text(std::string_view text, FieldPath field, std::size_t max_chars) {
    if (auto bounded = check_bounded_text(text, field, max_chars); !bounded) return bounded;
    if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return ValidationError::invalid_field(field);
    }
    return {};
}

}  // namespace quorvane::validation
