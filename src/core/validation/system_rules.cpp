#include "core/validation/system_rules.hpp"

#include "core/validation/character_classes.hpp"
#include "core/validation/shared_rules.hpp"

#include <algorithm>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxIdBytes = 80;
constexpr std::size_t kMaxVersionIdChars = 80;
constexpr std::size_t kMaxPrettyNameChars = 160;
constexpr std::size_t kMaxKernelReleaseChars = 160;

}  // namespace

Result<> validate_operating_system(const payloads::OperatingSystemPayload& os) {
    if (os.id.empty() || os.id.size() > kMaxIdBytes ||
        !std::all_of(os.id.begin(), os.id.end(), is_lower_word_byte)) {
        return ValidationError::invalid_field("operating_system.id");
    }
    if (auto r =
            check_bounded_text(os.version_id, "operating_system.version_id", kMaxVersionIdChars);
        !r) {
        return r;
    }
    if (auto r =
            check_bounded_text(os.pretty_name, "operating_system.pretty_name", kMaxPrettyNameChars);
        !r) {
        return r;
    }
    return check_bounded_text(os.kernel_release, "operating_system.kernel_release",
                              kMaxKernelReleaseChars);
}

}  // namespace quorvane::validation
