/*
 * Splits a group line at colons, then its last field at commas.
 */
#include "core/accounts/group_parser.hpp"

namespace quorvane::accounts {

std::optional<GroupEntry> parse_group_line(std::string_view line) {
    const auto fields = split_fields(line, ':');
    if (fields.size() != 4) return std::nullopt;
    auto gid = parse_account_id(fields[2]);
    if (!gid) return std::nullopt;
    GroupEntry entry;
    entry.name = std::string(fields[0]);
    entry.gid = *gid;
    for (auto member : split_fields(fields[3], ',')) {
        // An empty last field splits into one empty piece, which is no member.
        if (!member.empty()) entry.members.emplace_back(member);
    }
    return entry;
}

}  // namespace quorvane::accounts
