#include "core/validation/users_rules.hpp"

#include "core/validation/shared_rules.hpp"

#include <cstdint>
#include <string_view>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxHomeBytes = 4096;
constexpr std::size_t kMaxShellBytes = 512;

constexpr bool is_rooted(std::string_view text, std::size_t max_bytes) noexcept {
    return !text.empty() && text.size() <= max_bytes && text.front() == '/';
}

}  // namespace

Result<> validate_resolved_user(const payloads::UserResolvedPayload& user) {
    if (auto r = check_username(user.username); !r) return r;
    // Work on behalf of a login user never runs as root, nor as the overflow id.
    if (user.uid == 0 || user.uid == UINT32_MAX) {
        return ValidationError::invalid_field("user.resolved");
    }
    if (!is_rooted(user.home_directory, kMaxHomeBytes) || !is_rooted(user.shell, kMaxShellBytes)) {
        return ValidationError::invalid_field("user.resolved");
    }
    return {};
}

}  // namespace quorvane::validation
