// Feeds one input to every reader of the account files and tools: passwd, group and shadow
// lines, lastlog, login.defs, authorized_keys and `getent passwd`. A passwd or group line read
// writes back to a line that reads to the same entry; a refused lookup is `InvalidAccount`.
#include "core/accounts/authorized_keys.hpp"
#include "core/accounts/getent_passwd.hpp"
#include "core/accounts/group_parser.hpp"
#include "core/accounts/lastlog_parser.hpp"
#include "core/accounts/login_defs.hpp"
#include "core/accounts/passwd_parser.hpp"
#include "core/accounts/shadow_parser.hpp"
#include "core/accounts/system_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace accounts = quorvane::accounts;

namespace {

void check_passwd(std::string_view line) {
    auto entry = accounts::parse_passwd_line(line);
    if (!entry) return;
    const std::string again = entry->name + ":x:" + std::to_string(entry->uid) + ":" +
                              std::to_string(entry->gid) + ":" + entry->full_name.value_or("") +
                              ":" + entry->home + ":" + entry->shell;
    auto reread = accounts::parse_passwd_line(again);
    if (!reread || !(*reread == *entry)) std::abort();
}

void check_group(std::string_view line) {
    auto entry = accounts::parse_group_line(line);
    if (!entry) return;
    std::string again = entry->name + ":x:" + std::to_string(entry->gid) + ":";
    for (std::size_t i = 0; i < entry->members.size(); ++i) {
        if (entry->members[i].empty()) std::abort();
        again += (i == 0 ? "" : ",") + entry->members[i];
    }
    auto reread = accounts::parse_group_line(again);
    if (!reread || !(*reread == *entry)) std::abort();
}

void check_getent(std::string_view text) {
    const auto username = text.substr(0, text.find(':'));
    auto user = accounts::parse_getent_passwd(text, username);
    if (!user) {
        if (user.error().kind() != quorvane::user_worker::UserWorkerErrorKind::InvalidAccount) {
            std::abort();
        }
        return;
    }
    if (user->username != username) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto line : accounts::split_lines(text)) {
        check_passwd(line);
        check_group(line);
    }
    (void)accounts::parse_shadow_locks(text);
    (void)accounts::parse_lastlog(text);
    (void)accounts::parse_uid_min(text);
    for (const auto& key : accounts::parse_authorized_keys(text)) {
        if (key.empty() || key.starts_with('#')) std::abort();
    }
    check_getent(text);
    return 0;
}
