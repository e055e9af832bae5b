#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::accounts {

// One parsed line of the passwd file.
struct PasswdEntry {
    std::string name;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;  // the primary group
    std::optional<std::string> full_name;
    std::string home;
    std::string shell;

    friend bool operator==(const PasswdEntry&, const PasswdEntry&) = default;
};

// One parsed line of the group file.
struct GroupEntry {
    std::string name;
    std::uint32_t gid = 0;
    std::vector<std::string> members;  // as written in the file

    friend bool operator==(const GroupEntry&, const GroupEntry&) = default;
};

// An id field: ASCII digits with one optional leading "+", at least one digit, at most
// 4294967295.
std::optional<std::uint32_t> parse_account_id(std::string_view field);

// The fields of a line split at every ":", empty fields included.
std::vector<std::string_view> split_fields(std::string_view line, char separator);

}  // namespace quorvane::accounts
