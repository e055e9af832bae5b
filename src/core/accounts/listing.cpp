#include "core/accounts/listing.hpp"

#include "core/accounts/authorized_keys.hpp"
#include "core/accounts/group_parser.hpp"
#include "core/accounts/lastlog_parser.hpp"
#include "core/accounts/passwd_parser.hpp"
#include "core/accounts/shadow_parser.hpp"
#include "core/accounts/system_file.hpp"
#include "core/validation/accounts_rules.hpp"

#include <algorithm>
#include <unordered_map>

namespace quorvane::accounts {
namespace {

using payloads::AccountPayload;
using payloads::AccountsListingPayload;
using payloads::GroupPayload;

template <class Entry>
std::vector<Entry> parse_all(std::string_view text,
                             std::optional<Entry> (*parse)(std::string_view)) {
    std::vector<Entry> entries;
    for (auto line : split_lines(text)) {
        if (auto entry = parse(line)) entries.push_back(std::move(*entry));
    }
    return entries;
}

void sort_unique(std::vector<std::string>& names) {
    std::ranges::sort(names);
    const auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
}

// Group membership looked up by key instead of scanning every entry for every user: the
// listing stays linear in the size of the files.
struct MembershipIndex {
    std::unordered_map<std::uint32_t, std::vector<const GroupEntry*>> groups_by_gid;
    std::unordered_map<std::string_view, std::vector<const GroupEntry*>> groups_by_member;
    std::unordered_map<std::uint32_t, std::vector<const PasswdEntry*>> users_by_gid;

    MembershipIndex(const std::vector<PasswdEntry>& users, const std::vector<GroupEntry>& groups) {
        for (const auto& group : groups) {
            groups_by_gid[group.gid].push_back(&group);
            for (const auto& member : group.members) {
                groups_by_member[member].push_back(&group);
            }
        }
        for (const auto& user : users) users_by_gid[user.gid].push_back(&user);
    }

    std::vector<std::string> groups_of(const PasswdEntry& user) const {
        std::vector<std::string> names;
        if (auto it = groups_by_gid.find(user.gid); it != groups_by_gid.end()) {
            for (const auto* group : it->second) names.push_back(group->name);
        }
        if (auto it = groups_by_member.find(user.name); it != groups_by_member.end()) {
            for (const auto* group : it->second) names.push_back(group->name);
        }
        sort_unique(names);
        return names;
    }

    std::vector<std::string> members_of(const GroupEntry& group) const {
        std::vector<std::string> names = group.members;
        if (auto it = users_by_gid.find(group.gid); it != users_by_gid.end()) {
            for (const auto* user : it->second) names.push_back(user->name);
        }
        sort_unique(names);
        return names;
    }
};

bool is_administrator(const std::vector<std::string>& groups) {
    return std::ranges::binary_search(groups, std::string_view{"wheel"}) ||
           std::ranges::binary_search(groups, std::string_view{"sudo"});
}

template <class T, class Key>
bool cap(std::vector<T>& items, std::size_t limit, Key key) {
    std::ranges::stable_sort(items, std::less<>{}, key);
    if (items.size() <= limit) return false;
    items.resize(limit);
    return true;
}

}  // namespace

Result<PasswdEntry> find_passwd_entry(const AccountSystem& system, std::string_view name) {
    auto text = read_system_file(system.etc / "passwd");
    if (!text) return text.error();
    for (auto line : split_lines(*text)) {
        auto entry = parse_passwd_line(line);
        if (entry && entry->name == name) return std::move(*entry);
    }
    return AccountErrorKind::NotFound;
}

Result<AccountsListingPayload> build_listing(const AccountSources& sources,
                                             std::uint16_t (*key_count)(const std::string& home,
                                                                        std::uint32_t uid)) {
    const auto last_logins = parse_lastlog(sources.lastlog);
    const auto users = parse_all(sources.passwd, &parse_passwd_line);
    const auto groups = parse_all(sources.group, &parse_group_line);
    const auto locks = parse_shadow_locks(sources.shadow);
    const MembershipIndex index(users, groups);

    AccountsListingPayload listing;
    listing.users.reserve(users.size());
    for (const auto& user : users) {
        AccountPayload& account = listing.users.emplace_back();
        account.username = user.name;
        account.uid = user.uid;
        account.primary_gid = user.gid;
        account.full_name = user.full_name;
        account.home_directory = user.home;
        account.login_shell = user.shell;
        account.groups = index.groups_of(user);
        account.administrator = is_administrator(account.groups);
        if (auto it = locks.find(user.name); it != locks.end()) account.locked = it->second;
        account.system_account = user.uid < kFirstRegularId;
        if (auto it = last_logins.find(user.name); it != last_logins.end()) {
            account.last_login = it->second;
        }
        account.authorized_key_count = key_count(user.home, user.uid);
    }
    listing.groups.reserve(groups.size());
    for (const auto& group : groups) {
        GroupPayload& payload = listing.groups.emplace_back();
        payload.name = group.name;
        payload.gid = group.gid;
        payload.members = index.members_of(group);
        payload.system_group = group.gid < kFirstRegularId;
    }
    const bool users_cut = cap(listing.users, kMaxListedUsers, &AccountPayload::username);
    const bool groups_cut = cap(listing.groups, kMaxListedGroups, &GroupPayload::name);
    listing.truncated = users_cut || groups_cut;
    if (auto checked = validation::validate_accounts_listing(listing); !checked) {
        return AccountError{AccountErrorKind::Validation, Cause::of(checked.error())};
    }
    return listing;
}

Result<AccountsListingPayload> list_accounts(const AccountSystem& system) {
    auto passwd = read_system_file(system.etc / "passwd");
    if (!passwd) return passwd.error();
    auto group = read_system_file(system.etc / "group");
    if (!group) return group.error();
    auto shadow = read_system_file(system.etc / "shadow");
    if (!shadow) return shadow.error();

    // Last logins are a nicety: a missing, failing or stuck lastlog leaves them empty.
    std::string lastlog;
    auto ran = system.runner.run({.tool = command::Tool::Lastlog,
                                  .args = {},
                                  .timeout = system.bounds.lastlog,
                                  .success_statuses = {0}});
    if (ran) lastlog = std::move(ran->out);

    return build_listing({*passwd, *group, *shadow, lastlog}, &count_user_authorized_keys);
}

}  // namespace quorvane::accounts
