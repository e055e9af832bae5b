#include "core/accounts/getent_passwd.hpp"

#include "core/accounts/account_number.hpp"
#include "core/base/unicode.hpp"

#include <array>
#include <string>

namespace quorvane::accounts {

using user_worker::UserWorkerErrorKind;

user_worker::Result<payloads::UserResolvedPayload> parse_getent_passwd(std::string_view output,
                                                                       std::string_view username) {
    std::string_view line = output;
    if (const auto end = output.find('\n'); end != std::string_view::npos) {
        line = output.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (line.empty()) return UserWorkerErrorKind::InvalidAccount;

    constexpr std::size_t kFields = 7;
    std::array<std::string_view, kFields> fields{};
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const auto colon = line.find(':', start);
        if (count == kFields) return UserWorkerErrorKind::InvalidAccount;
        fields[count++] =
            line.substr(start, colon == std::string_view::npos ? colon : colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (count != kFields) return UserWorkerErrorKind::InvalidAccount;
    // A name service that matches names loosely (by case, say) answers for another account.
    if (fields[0] != username) return UserWorkerErrorKind::InvalidAccount;
    // Only the fields the record takes must be text. The password and comment fields are not
    // used, and a comment in Latin-1 (a name from an old migration) must not lock its user out.
    if (!base::is_valid_utf8(fields[0]) || !base::is_valid_utf8(fields[5]) ||
        !base::is_valid_utf8(fields[6])) {
        return UserWorkerErrorKind::InvalidAccount;
    }
    const auto uid = parse_account_number(fields[2]);
    const auto gid = parse_account_number(fields[3]);
    if (!uid || !gid) return UserWorkerErrorKind::InvalidAccount;
    return payloads::UserResolvedPayload{
        .username = std::string(username),
        .uid = *uid,
        .gid = *gid,
        .home_directory = std::string(fields[5]),
        .shell = std::string(fields[6]),
    };
}

}  // namespace quorvane::accounts
