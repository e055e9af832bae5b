#include "core/validation/services_rules.hpp"

#include "core/validation/character_classes.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/string_set.hpp"

#include <algorithm>

namespace quorvane::validation {
namespace {

constexpr std::string_view kServiceSuffix = ".service";
constexpr std::size_t kMinServiceNameBytes = 8;
constexpr std::size_t kMaxServiceNameBytes = 256;
constexpr std::size_t kMaxUnitStateBytes = 80;
constexpr std::size_t kMaxDescriptionChars = 512;
constexpr std::size_t kMaxStatusTextChars = 512;
constexpr std::size_t kMaxActiveSinceChars = 160;

constexpr bool is_unit_name_byte(char b) noexcept {
    return is_letter_or_digit(b) || b == '-' || b == '.' || b == ':' || b == '@' || b == '\\' ||
           b == '_';
}

constexpr bool is_unit_state_byte(char b) noexcept {
    return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '-';
}

}  // namespace

Result<> check_service_name(std::string_view name) {
    constexpr FieldPath kField = "services.unit.name";
    if (name.size() < kMinServiceNameBytes || name.size() > kMaxServiceNameBytes) {
        return ValidationError::invalid_field(kField);
    }
    if (!name.ends_with(kServiceSuffix) || name.front() == '.') {
        return ValidationError::invalid_field(kField);
    }
    if (!std::all_of(name.begin(), name.end(), is_unit_name_byte)) {
        return ValidationError::invalid_field(kField);
    }
    return {};
}

Result<> check_unit_state(std::string_view state) {
    constexpr FieldPath kField = "services.unit.state";
    if (state.empty() || state.size() > kMaxUnitStateBytes ||
        !std::all_of(state.begin(), state.end(), is_unit_state_byte)) {
        return ValidationError::invalid_field(kField);
    }
    return {};
}

Result<> validate_service_unit(const payloads::ServiceUnitPayload& unit) {
    if (auto r = check_service_name(unit.name); !r) return r;
    if (auto r =
            check_bounded_text(unit.description, "services.unit.description", kMaxDescriptionChars);
        !r) {
        return r;
    }
    for (const std::string* state : {&unit.load_state, &unit.active_state, &unit.sub_state}) {
        if (auto r = check_unit_state(*state); !r) return r;
    }
    if (unit.unit_file_state) {
        if (auto r = check_unit_state(*unit.unit_file_state); !r) return r;
    }
    if (unit.main_pid && *unit.main_pid == 0) {
        return ValidationError::invalid_field("services.unit.main_pid");
    }
    if (unit.status_text) {
        if (auto r = check_bounded_text(*unit.status_text, "services.unit.status_text",
                                        kMaxStatusTextChars);
            !r) {
            return r;
        }
    }
    if (unit.active_since) {
        if (auto r = check_bounded_text(*unit.active_since, "services.unit.active_since",
                                        kMaxActiveSinceChars);
            !r) {
            return r;
        }
    }
    return {};
}

Result<> validate_services_listing(std::span<const payloads::ServiceUnitPayload> units) {
    if (units.size() > kMaxServiceUnits) {
        return ValidationError::too_many_values("services.listing.services");
    }
    StringSet names = alloc_string_set(units.size());
    for (const auto& unit : units) {
        if (auto r = validate_service_unit(unit); !r) return r;
        if (insert_unique_str(names, unit.name)) {
            return ValidationError::duplicate_value("services.unit.name");
        }
    }
    return {};
}

}  // namespace quorvane::validation
