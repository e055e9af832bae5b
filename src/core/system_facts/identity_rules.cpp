#include "core/system_facts/identity_rules.hpp"

#include "core/validation/character_classes.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/system_rules.hpp"

#include <algorithm>
#include <set>

namespace quorvane::system_facts {
namespace {

using validation::ValidationError;

constexpr bool is_hostname_byte(char b) noexcept {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
           b == '.' || b == '_';
}

bool lower_word(std::string_view text, std::size_t max_bytes) {
    return !text.empty() && text.size() <= max_bytes &&
           std::ranges::all_of(text, validation::is_lower_word_byte);
}

}  // namespace

validation::Result<> check_hostname(std::string_view hostname) {
    if (hostname.empty() || hostname.size() > kMaxHostnameBytes ||
        !std::ranges::all_of(hostname, is_hostname_byte)) {
        return ValidationError::invalid_field("hostname");
    }
    return {};
}

validation::Result<> check_architecture(std::string_view architecture) {
    if (!lower_word(architecture, kMaxArchitectureBytes)) {
        return ValidationError::invalid_field("architecture");
    }
    return {};
}

validation::Result<> check_identity(const payloads::IdentityPayload& identity) {
    if (auto r = validation::check_bounded_text(identity.agent_version, "agent_version",
                                                kMaxAgentVersionChars);
        !r) {
        return r;
    }
    if (identity.agent_build < 1) return ValidationError::invalid_field("agent_build");
    if (auto r = check_hostname(identity.hostname); !r) return r;
    if (auto r = check_architecture(identity.architecture); !r) return r;
    if (auto r = validation::validate_operating_system(identity.operating_system); !r) return r;

    if (identity.capabilities.size() > validation::kMaxCapabilities) {
        return ValidationError::too_many_values("capabilities");
    }
    std::set<std::string_view> seen;
    for (const auto& capability : identity.capabilities) {
        if (!lower_word(capability.id, validation::kMaxCapabilityIdBytes)) {
            return ValidationError::invalid_field("capabilities.id");
        }
        if (capability.version < 1 || capability.version > kMaxCapabilityVersion) {
            return ValidationError::invalid_field("capabilities.version");
        }
        if (!seen.insert(capability.id).second) {
            return ValidationError::duplicate_value("capabilities.id");
        }
    }
    return {};
}

}  // namespace quorvane::system_facts
