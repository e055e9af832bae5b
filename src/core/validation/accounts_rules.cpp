#include "core/validation/accounts_rules.hpp"

#include "core/validation/character_classes.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/string_set.hpp"

#include <array>

namespace quorvane::validation {
namespace {

using payloads::AccountAction;
using payloads::AccountControlPayload;

constexpr std::size_t kMaxGroupNameChars = 32;
constexpr std::size_t kMaxAuthorizedKeyChars = 16384;
constexpr std::size_t kMaxAuthorizedKeys = 128;
constexpr std::size_t kMinPasswordBytes = 8;
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kMaxListedUsers = 4096;
constexpr std::size_t kMaxListedGroups = 4096;
constexpr std::size_t kMaxGroupsPerUser = 256;
constexpr std::size_t kMaxGroupMembers = 4096;

// The key types OpenSSH writes as the first word of a key line, security keys with their suffix.
constexpr std::array<std::string_view, 7> kAuthorizedKeyTypes{
    "ssh-rsa",
    "ssh-ed25519",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
};

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

Result<> check_optional_text(const std::optional<std::string>& text, FieldPath path,
                             std::size_t max_chars) {
    if (!text) return {};
    return check_bounded_text(*text, path, max_chars);
}

// The first word of a line split at Unicode white space: leading white space skipped, the word
// ending before the next white space. At bytes that are not UTF-8 the rest of the line is the
// word, which leaves it unequal to every key type.
std::string_view first_word(std::string_view line) {
    std::size_t pos = 0;
    std::size_t begin = 0;
    bool in_word = false;
    while (pos < line.size()) {
        std::size_t at = pos;
        auto scalar = next_scalar(line, pos);
        if (!scalar) return line.substr(in_word ? begin : at);
        if (is_unicode_white_space(*scalar)) {
            if (in_word) return line.substr(begin, at - begin);
        } else if (!in_word) {
            in_word = true;
            begin = at;
        }
    }
    return in_word ? line.substr(begin) : std::string_view{};
}

bool starts_with_slash(const std::optional<std::string>& text) {
    return text && !text->empty() && (*text)[0] == '/';
}

bool is_valid_password(std::string_view password) {
    if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes) return false;
    // A colon would split the chpasswd line; line breaks would start another one. A NUL byte
    // would end the line early, so the account would get a cut (even an empty) password.
    constexpr std::string_view kRefused{"\n\r:\0", 4};
    return password.find_first_of(kRefused) == std::string_view::npos;
}

// Step 8 of the control rule: whether the fields that the action needs are there.
bool has_action_parameters(const AccountControlPayload& p) {
    using enum AccountAction;
    switch (p.action) {
    case UserCreate:
        return p.username.has_value() && starts_with_slash(p.home_directory) &&
               starts_with_slash(p.login_shell);
    case UserUpdate:
    case UserDelete:
    case UserLock:
    case UserUnlock: return p.username.has_value();
    case PasswordSet: return p.username.has_value() && p.password.has_value();
    case GroupCreate:
    case GroupDelete: return p.group_name.has_value();
    case GroupMemberAdd:
    case GroupMemberRemove: return p.username.has_value() && p.group_name.has_value();
    case AuthorizedKeysReplace:
        return p.username.has_value() && p.authorized_keys.size() <= kMaxAuthorizedKeys;
    }
    return false;
}

Result<> validate_user(const payloads::AccountPayload& user) {
    if (auto r = check_listed_account_name(user.username, "accounts.user.username"); !r) return r;
    if (auto r = check_optional_text(user.full_name, "accounts.user.full_name", 256); !r) return r;
    if (auto r = check_bounded_text(user.home_directory, "accounts.user.home", 4096); !r) return r;
    if (auto r = check_bounded_text(user.login_shell, "accounts.user.shell", 4096); !r) return r;
    // One path for all three conditions.
    if (user.home_directory[0] != '/' || user.login_shell[0] != '/' ||
        user.groups.size() > kMaxGroupsPerUser) {
        return ValidationError::invalid_field("accounts.user.paths");
    }
    for (const auto& group : user.groups) {
        if (auto r = check_listed_account_name(group, "accounts.user.groups"); !r) return r;
    }
    if (auto r = check_optional_text(user.last_login, "accounts.user.last_login", 256); !r) {
        return r;
    }
    return {};
}

Result<> validate_group(const payloads::GroupPayload& group) {
    if (auto r = check_listed_account_name(group.name, "accounts.group.name"); !r) return r;
    if (group.members.size() > kMaxGroupMembers) {
        return ValidationError::too_many_values("accounts.group.members");
    }
    for (const auto& member : group.members) {
        if (auto r = check_listed_account_name(member, "accounts.group.members"); !r) return r;
    }
    return {};
}

}  // namespace

Result<> check_group_name(std::string_view text) {
    constexpr FieldPath kPath = "accounts.group.name";
    if (auto r = check_bounded_text(text, kPath, kMaxGroupNameChars); !r) return r;
    // The bounded-text rule refuses the empty text, so there is a first byte.
    char first = text[0];
    if (!is_lower(first) && first != '_' && first != '-') {
        return ValidationError::invalid_field(kPath);
    }
    for (char c : text.substr(1)) {
        if (!is_lower(c) && !is_digit(c) && c != '_' && c != '-') {
            return ValidationError::invalid_field(kPath);
        }
    }
    return {};
}

Result<> check_authorized_key(std::string_view line) {
    constexpr FieldPath kPath = "accounts.authorized_key";
    if (auto r = check_bounded_text(line, kPath, kMaxAuthorizedKeyChars); !r) return r;
    // Already refused as control characters; kept because a line break here would add a key.
    if (line.find_first_of("\n\r") != std::string_view::npos) {
        return ValidationError::invalid_field(kPath);
    }
    auto word = first_word(line);
    for (auto type : kAuthorizedKeyTypes) {
        if (word == type) return {};
    }
    return ValidationError::invalid_field(kPath);
}

Result<> validate_authorized_keys(const payloads::AuthorizedKeysPayload& payload) {
    if (auto r = check_username(payload.username); !r) return r;
    if (payload.keys.size() > kMaxAuthorizedKeys) {
        return ValidationError::too_many_values("accounts.authorized_keys");
    }
    for (const auto& key : payload.keys) {
        if (auto r = check_authorized_key(key); !r) return r;
    }
    return {};
}

Result<> validate_account_control(const AccountControlPayload& p) {
    if (p.username) {
        if (auto r = check_username(*p.username); !r) return r;
    }
    if (p.group_name) {
        if (auto r = check_group_name(*p.group_name); !r) return r;
        // groupadd, groupdel and gpasswd take the group name as an operand, where a leading
        // "-" would read as an option ("-r" makes a system group of the next word). Listings
        // keep such names; the actions refuse them.
        if ((*p.group_name)[0] == '-') return ValidationError::invalid_field("accounts.group.name");
    }
    if (p.primary_group) {
        if (auto r = check_group_name(*p.primary_group); !r) return r;
    }
    for (const auto& group : p.supplementary_groups) {
        if (auto r = check_group_name(group); !r) return r;
    }
    if (auto r = check_optional_text(p.full_name, "accounts.control.full_name", 256); !r) return r;
    if (auto r = check_optional_text(p.home_directory, "accounts.control.home", 4096); !r) {
        return r;
    }
    if (auto r = check_optional_text(p.login_shell, "accounts.control.shell", 4096); !r) return r;
    // Checked whatever the action, so a bad password never reaches the helper.
    if (p.password && !is_valid_password(*p.password)) {
        return ValidationError::invalid_field("accounts.control.password");
    }
    // Every key line, also for actions that do not use them; their number is the action's matter.
    for (const auto& key : p.authorized_keys) {
        if (auto r = check_authorized_key(key); !r) return r;
    }
    if (!has_action_parameters(p)) {
        return ValidationError::invalid_field("accounts.control.parameters");
    }
    return {};
}

LeftOut leave_out_invalid_accounts(payloads::AccountsListingPayload& listing) {
    auto left_out = leave_out_invalid(
        listing.users, validate_user,
        [](const payloads::AccountPayload& u) -> const std::string& { return u.username; },
        "accounts.user.username");
    left_out += leave_out_invalid(
        listing.groups, validate_group,
        [](const payloads::GroupPayload& g) -> const std::string& { return g.name; },
        "accounts.group.name");
    return left_out;
}

Result<> validate_accounts_listing(const payloads::AccountsListingPayload& listing) {
    if (listing.users.size() > kMaxListedUsers || listing.groups.size() > kMaxListedGroups) {
        return ValidationError::too_many_values("accounts.listing");
    }
    auto usernames = alloc_string_set(listing.users.size());
    for (const auto& user : listing.users) {
        if (auto r = validate_user(user); !r) return r;
        if (insert_unique_str(usernames, user.username)) {
            return ValidationError::duplicate_value("accounts.user.username");
        }
    }
    auto group_names = alloc_string_set(listing.groups.size());
    for (const auto& group : listing.groups) {
        if (auto r = validate_group(group); !r) return r;
        if (insert_unique_str(group_names, group.name)) {
            return ValidationError::duplicate_value("accounts.group.name");
        }
    }
    return {};
}

}  // namespace quorvane::validation
