#include "core/accounts/listing.hpp"

#include "core/accounts/authorized_keys.hpp"
#include "core/accounts/group_parser.hpp"
#include "core/accounts/lastlog2_reader.hpp"
#include "core/accounts/lastlog_parser.hpp"
#include "core/accounts/passwd_parser.hpp"
#include "core/accounts/shadow_parser.hpp"
#include "core/accounts/system_file.hpp"
#include "core/validation/accounts_rules.hpp"
#include "core/validation/shared_rules.hpp"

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

// Every distinct name of a set, numbered in byte order: sorting and deduplicating numbers then
// gives the same order as sorting the names themselves, at a fraction of the cost.
class NameRanks {
public:
    // Repeats are dropped before the sort: a name is listed once however often it occurs.
    explicit NameRanks(const std::vector<std::string_view>& names) {
        for (auto name : names) {
            if (ranks_.try_emplace(name, 0).second) names_.push_back(name);
        }
        std::ranges::sort(names_);
        for (std::size_t i = 0; i < names_.size(); ++i) {
            ranks_[names_[i]] = static_cast<std::uint32_t>(i);
        }
    }
    // Only names given to the constructor are asked for.
    std::uint32_t rank(std::string_view name) const { return ranks_.at(name); }
    std::size_t size() const noexcept { return names_.size(); }

    // The names of `ranks`, sorted and without repeats.
    std::vector<std::string> names_of(std::vector<std::uint32_t>& ranks) const {
        std::ranges::sort(ranks);
        const auto [first, last] = std::ranges::unique(ranks);
        ranks.erase(first, last);
        std::vector<std::string> out;
        out.reserve(ranks.size());
        for (auto r : ranks) out.emplace_back(names_[r]);
        return out;
    }

private:
    std::vector<std::string_view> names_;
    std::unordered_map<std::string_view, std::uint32_t> ranks_;
};

NameRanks group_name_ranks(const std::vector<GroupEntry>& groups) {
    std::vector<std::string_view> names;
    names.reserve(groups.size());
    for (const auto& group : groups) names.emplace_back(group.name);
    return NameRanks(names);
}

NameRanks member_name_ranks(const std::vector<PasswdEntry>& users,
                            const std::vector<GroupEntry>& groups) {
    std::vector<std::string_view> names;
    names.reserve(users.size());
    for (const auto& user : users) names.emplace_back(user.name);
    for (const auto& group : groups) {
        for (const auto& member : group.members) names.emplace_back(member);
    }
    return NameRanks(names);
}

// Group membership looked up by key instead of scanning every entry for every user: the
// listing stays near linear in the size of the files. Member names are turned into their
// ranks once; everything after that works on numbers.
class MembershipIndex {
public:
    MembershipIndex(const std::vector<PasswdEntry>& users, const std::vector<GroupEntry>& groups)
        : group_names_(group_name_ranks(groups)),
          member_names_(member_name_ranks(users, groups)),
          groups_of_member_(member_names_.size()) {
        member_ranks_.reserve(groups.size());
        for (const auto& group : groups) {
            const auto rank = group_names_.rank(group.name);
            groups_by_gid_[group.gid].push_back(rank);
            auto& members = member_ranks_.emplace_back();
            members.reserve(group.members.size());
            for (const auto& member : group.members) {
                const auto member_rank = member_names_.rank(member);
                members.push_back(member_rank);
                groups_of_member_[member_rank].push_back(rank);
            }
        }
        user_ranks_.reserve(users.size());
        for (const auto& user : users) {
            const auto rank = member_names_.rank(user.name);
            user_ranks_.push_back(rank);
            users_by_gid_[user.gid].push_back(rank);
        }
    }

    // The names of the groups whose gid is the `index`th user's or that list the user.
    std::vector<std::string> groups_of(std::size_t index, std::uint32_t gid) const {
        std::vector<std::uint32_t> ranks = groups_of_member_[user_ranks_[index]];
        if (auto it = groups_by_gid_.find(gid); it != groups_by_gid_.end()) {
            ranks.insert(ranks.end(), it->second.begin(), it->second.end());
        }
        return group_names_.names_of(ranks);
    }

    // The `index`th group's listed members and the users whose primary gid it is.
    std::vector<std::string> members_of(std::size_t index, std::uint32_t gid) const {
        std::vector<std::uint32_t> ranks = member_ranks_[index];
        if (auto it = users_by_gid_.find(gid); it != users_by_gid_.end()) {
            ranks.insert(ranks.end(), it->second.begin(), it->second.end());
        }
        return member_names_.names_of(ranks);
    }

private:
    NameRanks group_names_;
    NameRanks member_names_;
    std::vector<std::vector<std::uint32_t>> groups_of_member_;  // by member rank
    std::vector<std::vector<std::uint32_t>> member_ranks_;      // by group, file order
    std::vector<std::uint32_t> user_ranks_;                     // by user, file order
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> groups_by_gid_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> users_by_gid_;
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
    const auto& last_logins = sources.last_logins;
    auto users = parse_all(sources.passwd, &parse_passwd_line);
    auto groups = parse_all(sources.group, &parse_group_line);
    // An entry whose own name cannot be listed is left out before the membership lists are
    // built, so that its name does not make other entries fail: a group named in Latin-1 costs
    // that group, not every user in it.
    const auto unnamed_users = std::erase_if(users, [](const PasswdEntry& user) {
        return !validation::check_listed_account_name(user.name, "accounts.user.username");
    });
    const auto unnamed_groups = std::erase_if(groups, [](const GroupEntry& group) {
        return !validation::check_listed_account_name(group.name, "accounts.group.name");
    });
    const auto locks = parse_shadow_locks(sources.shadow);
    const MembershipIndex index(users, groups);

    AccountsListingPayload listing;
    listing.users.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        const auto& user = users[i];
        AccountPayload& account = listing.users.emplace_back();
        account.username = user.name;
        account.uid = user.uid;
        account.primary_gid = user.gid;
        account.full_name = user.full_name;
        account.home_directory = user.home;
        account.login_shell = user.shell;
        account.groups = index.groups_of(i, user.gid);
        account.administrator = is_administrator(account.groups);
        if (auto it = locks.find(user.name); it != locks.end()) account.locked = it->second;
        account.system_account = user.uid < kFirstRegularId;
        if (auto it = last_logins.find(user.name); it != last_logins.end()) {
            account.last_login = it->second;
        }
        account.authorized_key_count = key_count(user.home, user.uid);
    }
    listing.groups.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& group = groups[i];
        GroupPayload& payload = listing.groups.emplace_back();
        payload.name = group.name;
        payload.gid = group.gid;
        payload.members = index.members_of(i, group.gid);
        payload.system_group = group.gid < kFirstRegularId;
    }
    // An entry the listing cannot show is left out before the cut, so the cut counts the rest.
    const auto left_out = validation::leave_out_invalid_accounts(listing);
    const bool users_cut = cap(listing.users, kMaxListedUsers, &AccountPayload::username);
    const bool groups_cut = cap(listing.groups, kMaxListedGroups, &GroupPayload::name);
    listing.truncated =
        unnamed_users + unnamed_groups > 0 || left_out.any() || users_cut || groups_cut;
    if (auto checked = validation::validate_accounts_listing(listing); !checked) {
        return AccountError{AccountErrorKind::Validation, Cause::of(checked.error())};
    }
    return listing;
}

LastLoginTable read_last_logins(const AccountSystem& system) {
    auto ran = system.runner.run({.tool = command::Tool::Lastlog,
                                  .args = {},
                                  .timeout = system.bounds.lastlog,
                                  .success_statuses = {0}});
    if (ran) return parse_lastlog(ran->out);
    // util-linux's lastlog2 replaces lastlog on newer systems and keeps its records in SQLite.
    if (ran.error().kind() == command::CommandErrorKind::NotFound) {
        return read_lastlog2(system.lastlog2_database);
    }
    return {};
}

Result<AccountsListingPayload> list_accounts(const AccountSystem& system) {
    auto passwd = read_system_file(system.etc / "passwd");
    if (!passwd) return passwd.error();
    auto group = read_system_file(system.etc / "group");
    if (!group) return group.error();
    auto shadow = read_system_file(system.etc / "shadow");
    if (!shadow) return shadow.error();

    return build_listing({*passwd, *group, *shadow, read_last_logins(system)},
                         &count_user_authorized_keys);
}

}  // namespace quorvane::accounts
