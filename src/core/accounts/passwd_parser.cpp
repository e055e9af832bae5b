#include "core/accounts/passwd_parser.hpp"

#include "core/base/text_cleaning.hpp"
#include "core/base/unicode.hpp"

#include <limits>

namespace quorvane::accounts {

std::vector<std::string_view> split_fields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(separator, start);
        if (end == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::uint32_t> parse_account_id(std::string_view field) {
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<PasswdEntry> parse_passwd_line(std::string_view line) {
    const auto fields = split_fields(line, ':');
    if (fields.size() != 7) return std::nullopt;
    auto uid = parse_account_id(fields[2]);
    auto gid = parse_account_id(fields[3]);
    if (!uid || !gid) return std::nullopt;
    PasswdEntry entry;
    entry.name = std::string(fields[0]);
    entry.uid = *uid;
    entry.gid = *gid;
    // The comment field is the GECOS list: the full name comes first, before any ",". It is only
    // shown, so bytes that are not UTF-8 (a Latin-1 name from a migration) and control
    // characters become U+FFFD and the account stays listed; a blank one is no name at all.
    const auto comment = fields[4];
    const auto full_name = comment.substr(0, comment.find(','));
    if (!base::trim_unicode_whitespace(full_name).empty()) {
        entry.full_name = base::shown_field(full_name);
    }
    entry.home = std::string(fields[5]);
    entry.shell = std::string(fields[6]);
    return entry;
}

}  // namespace quorvane::accounts
