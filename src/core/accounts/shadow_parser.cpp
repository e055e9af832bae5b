/*
 * Reduces shadow text to a map of names and lock flags, in one pass over split_lines.
 */
#include "core/accounts/shadow_parser.hpp"

#include "core/accounts/system_file.hpp"

namespace quorvane::accounts {

LockTable parse_shadow_locks(std::string_view text) {
    LockTable table;
    for (auto line : split_lines(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const auto rest = line.substr(colon + 1);
        // Without a second colon the hash runs to the line's end; "ann:!x:1" gives "!x", locked.
        const auto hash = rest.substr(0, rest.find(':'));
        const bool locked = !hash.empty() && (hash[0] == '!' || hash[0] == '*');
        table.insert_or_assign(std::string(line.substr(0, colon)), locked);
    }
    return table;
}

}  // namespace quorvane::accounts
