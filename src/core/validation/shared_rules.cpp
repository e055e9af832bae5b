#include "core/validation/shared_rules.hpp"

#include "core/base/base64.hpp"
#include "core/validation/character_classes.hpp"
#include "core/validation/string_set.hpp"

#include <algorithm>

namespace quorvane::validation {
namespace {

// The decoded length of canonical base64 (the decoder accepts only the canonical form, so an
// accepted text is the encoding of its bytes), or nothing when the text is not canonical.
std::optional<std::size_t> canonical_base64_length(std::string_view text) {
    auto size = base::check_base64(text);
    if (!size) return std::nullopt;
    return *size;
}

}  // namespace

Result<> check_absolute_path(std::string_view path) {
    constexpr FieldPath kField = "files.path";
    if (path.empty() || path.size() > kMaxPathBytes) return ValidationError::invalid_field(kField);
    if (path.front() != '/') return ValidationError::invalid_field(kField);
    if (path.find('\0') != std::string_view::npos) return ValidationError::invalid_field(kField);
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return ValidationError::invalid_field(kField);
        start = end + 1;
    }
    return {};
}

Result<> check_bounded_text(std::string_view text, FieldPath field, std::size_t max_chars) {
    std::size_t chars = 0;
    bool has_content = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto scalar = next_scalar(text, pos);
        if (!scalar || is_control(*scalar)) return ValidationError::invalid_field(field);
        has_content = has_content || !is_unicode_white_space(*scalar);
        ++chars;
    }
    if (!has_content || chars > max_chars) return ValidationError::invalid_field(field);
    return {};
}

Result<> check_username(std::string_view name) {
    constexpr FieldPath kField = "user.username";
    if (name.empty() || name.size() > kMaxUsernameBytes) {
        return ValidationError::invalid_field(kField);
    }
    if (!is_user_first_byte(name.front()) ||
        !std::all_of(name.begin() + 1, name.end(), is_user_rest_byte)) {
        return ValidationError::invalid_field(kField);
    }
    return {};
}

Result<> check_listed_account_name(std::string_view name, FieldPath field) {
    if (name.empty() || name.size() > kMaxListedAccountNameBytes || name == "." || name == "..") {
        return ValidationError::invalid_field(field);
    }
    for (std::size_t pos = 0; pos < name.size();) {
        const auto scalar = next_scalar(name, pos);
        if (!scalar || is_control(*scalar) || *scalar == ':' || *scalar == '/') {
            return ValidationError::invalid_field(field);
        }
    }
    return {};
}

Result<> check_execution_user(const std::optional<std::string>& user) {
    if (!user) return {};
    return check_username(*user);
}

Result<> check_base64_key32(std::string_view text, FieldPath field) {
    const auto length = canonical_base64_length(text);
    if (!length || *length != 32) return ValidationError::invalid_field(field);
    return {};
}

Result<> check_base64_data(std::string_view text, FieldPath field, std::size_t max_decoded,
                           bool allow_empty) {
    // Four symbols carry at least one byte, so a text this long cannot fit the bound.
    if (text.size() / 4 > max_decoded / 3 + 1) return ValidationError::invalid_field(field);
    const auto length = canonical_base64_length(text);
    if (!length) return ValidationError::invalid_field(field);
    if ((*length == 0 && !allow_empty) || *length > max_decoded) {
        return ValidationError::invalid_field(field);
    }
    return {};
}

Result<> check_capability_list(std::span<const std::string> capabilities, FieldPath field) {
    if (capabilities.size() > kMaxCapabilities) return ValidationError::too_many_values(field);
    if (capabilities.empty()) return {};
    StringSet seen = alloc_string_set(capabilities.size());
    for (const std::string& id : capabilities) {
        if (id.empty() || id.size() > kMaxCapabilityIdBytes ||
            !std::all_of(id.begin(), id.end(), is_lower_word_byte)) {
            return ValidationError::invalid_field(field);
        }
        if (insert_unique_str(seen, id)) return ValidationError::duplicate_value(field);
    }
    return {};
}

Result<> check_safe_integer(std::uint64_t value, FieldPath field) {
    if (value >= kSafeIntegerLimit) return ValidationError::invalid_field(field);
    return {};
}

}  // namespace quorvane::validation
