/*
 * Turns one account request into a run of a system account tool, or into a rewrite of the user's
 * key file, and answers with a fresh account listing. control_account checks the request,
 * carry_out picks the step for its action, and that step builds the argument list and hands it to
 * run_account_command; passwords and keys take paths of their own. Failures of the runner go
 * through command_error, which turns them into account errors. No state is kept between calls: the
 * runner, the time bounds and the paths come from the AccountSystem.
 */
#include "core/accounts/account_control.hpp"

#include "core/accounts/authorized_keys.hpp"
#include "core/accounts/listing.hpp"
#include "core/base/unicode.hpp"
#include "core/validation/accounts_rules.hpp"

namespace quorvane::accounts {
namespace {

using command::Tool;
using payloads::AccountAction;
using payloads::AccountControlPayload;

// Counted in characters, not bytes, so the kept detail may take up to 2048 bytes of UTF-8.
constexpr std::size_t kMaxDetailChars = 512;

// Builds the single comma-separated argument that -G expects: "audio" and "video" give
// "audio,video", and an empty list gives an empty string.
std::string join_groups(const std::vector<std::string>& groups) {
    std::string joined;
    for (const auto& group : groups) {
        if (!joined.empty()) joined += ',';
        joined += group;
    }
    return joined;
}

// The first `max_chars` characters of a valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character, so only first bytes are counted, and
        // the cut falls just before the first byte of one character too many. With "aéb" and a
        // limit of 2, "b" at index 3 raises the count to 3 and the first three bytes are returned,
        // "é" whole.
        if ((byte & 0xC0U) != 0x80U && ++chars > max_chars) return text.substr(0, i);
    }
    return text;
}

AccountError command_error(const command::CommandError& error) {
    using enum command::CommandErrorKind;
    switch (error.kind()) {
    // The lower error's message is taken as the tool's standard error; without a lower error the
    // detail is empty.
    case Failed: return failure_from_stderr(error.lower() ? error.lower()->message() : "");
    case TimedOut: return AccountError{AccountErrorKind::CommandFailed, Cause::of(error)};
    case InvalidArgument:
    case OutputLimit:
    case NotFound:
    case Spawn:
    case Io: return AccountError{AccountErrorKind::Io, Cause::of(error)};
    }
    // Reached only by a kind that has no case above.
    return AccountError{AccountErrorKind::Io, Cause::of(error)};
}

Result<> create_user(const AccountSystem& system, const AccountControlPayload& p) {
    if (!p.username) return AccountErrorKind::Invalid;
    // One of the two flags is given in either case, so the system's own default for making home
    // directories never decides.
    std::vector<std::string> args{p.create_home ? "-m" : "-M"};
    push_flag_with_value(args, "-c", p.full_name);
    push_flag_with_value(args, "-d", p.home_directory);
    push_flag_with_value(args, "-s", p.login_shell);
    push_flag_with_value(args, "-g", p.primary_group);
    // An empty list leaves -G out here, whereas update_user passes it even then, because an
    // existing user may have groups to clear.
    if (!p.supplementary_groups.empty()) {
        args.emplace_back("-G");
        args.push_back(join_groups(p.supplementary_groups));
    }
    args.push_back(*p.username);
    return run_account_command(system, Tool::Useradd, std::move(args), system.bounds.tool);
}

Result<> update_user(const AccountSystem& system, const AccountControlPayload& p) {
    if (!p.username) return AccountErrorKind::Invalid;
    std::vector<std::string> args;
    push_flag_with_value(args, "-c", p.full_name);
    // "-m" moves the home directory's contents to the new one, which may take long.
    const bool moves_home = p.home_directory && p.create_home;
    // usermod takes -m only together with -d, so create_home without a new home directory has no
    // effect on an update.
    if (moves_home) args.emplace_back("-m");
    push_flag_with_value(args, "-d", p.home_directory);
    push_flag_with_value(args, "-s", p.login_shell);
    push_flag_with_value(args, "-g", p.primary_group);
    // Always passed: the request's list replaces the user's groups, an empty list removing all.
    args.emplace_back("-G");
    // An empty list still yields an argument of its own, the empty string; without it usermod
    // would read the username as the value of -G.
    args.push_back(join_groups(p.supplementary_groups));
    args.push_back(*p.username);
    return run_account_command(system, Tool::Usermod, std::move(args),
                               moves_home ? system.bounds.home_tool : system.bounds.tool);
}

Result<> delete_user(const AccountSystem& system, const AccountControlPayload& p) {
    if (!p.username) return AccountErrorKind::Invalid;
    std::vector<std::string> args;
    // Removing the home directory can take long on a large tree, so this flag also selects the
    // longer time bound below.
    if (p.remove_home) args.emplace_back("-r");
    args.push_back(*p.username);
    return run_account_command(system, Tool::Userdel, std::move(args),
                               p.remove_home ? system.bounds.home_tool : system.bounds.tool);
}

Result<> run_with_user(const AccountSystem& system, const AccountControlPayload& p, Tool tool,
                       std::string_view flag) {
    if (!p.username) return AccountErrorKind::Invalid;
    return run_account_command(system, tool, {std::string(flag), *p.username}, system.bounds.tool);
}

Result<> run_with_group(const AccountSystem& system, const AccountControlPayload& p, Tool tool) {
    if (!p.group_name) return AccountErrorKind::Invalid;
    return run_account_command(system, tool, {*p.group_name}, system.bounds.tool);
}

// chpasswd reads "name:password" lines on standard input: the password goes through the pipe
// alone, never into an argument, the environment, a log or an error. The environment is the
// helper's, unchanged.
Result<> set_password(const AccountSystem& system, const AccountControlPayload& p) {
    if (!p.username || !p.password) return AccountErrorKind::Invalid;
    std::string line;
    // The 2 is for the colon and the newline: "alice" with a six-character password needs 13
    // bytes. With the room reserved, the string does not regrow while the password is appended and
    // leaves no outgrown buffer holding part of it.
    line.reserve(p.username->size() + p.password->size() + 2);
    line += *p.username;
    line += ':';
    line += *p.password;
    line += '\n';
    // Calls the runner directly because run_account_command passes no input and uses the
    // controlled environment.
    auto ran = system.runner.run({.tool = Tool::Chpasswd,
                                  .args = {},
                                  .timeout = system.bounds.tool,
                                  .environment = command::Environment::Inherit,
                                  .input = std::move(line)});
    if (!ran) return command_error(ran.error());
    return {};
}

Result<> replace_keys(const AccountSystem& system, const AccountControlPayload& p) {
    if (!p.username) return AccountErrorKind::Invalid;
    // The home directory, uid and gid come from the passwd entry, not from the request, which
    // supplies only the name and the keys.
    auto entry = find_passwd_entry(system, *p.username);
    if (!entry) return entry.error();
    return replace_user_authorized_keys(entry->home, entry->uid, entry->gid, p.authorized_keys,
                                        system.runner);
}

Result<> carry_out(const AccountSystem& system, const AccountControlPayload& p) {
    using enum AccountAction;
    switch (p.action) {  // no default: an action without its steps does not build
    case UserCreate: return create_user(system, p);
    case UserUpdate: return update_user(system, p);
    case UserDelete: return delete_user(system, p);
    // usermod -L puts a "!" before the stored password hash and -U takes it away; neither changes
    // the account's expiry date.
    case UserLock: return run_with_user(system, p, Tool::Usermod, "-L");
    case UserUnlock: return run_with_user(system, p, Tool::Usermod, "-U");
    case PasswordSet: return set_password(system, p);
    case GroupCreate: return run_with_group(system, p, Tool::Groupadd);
    case GroupDelete: return run_with_group(system, p, Tool::Groupdel);
    case GroupMemberAdd: return run_gpasswd(system, p, "-a");
    case GroupMemberRemove: return run_gpasswd(system, p, "-d");
    case AuthorizedKeysReplace: return replace_keys(system, p);
    }
    // Reached only when the action holds a value outside the enumerators.
    return AccountErrorKind::Invalid;
}

}  // namespace

void push_flag_with_value(std::vector<std::string>& args, std::string_view flag,
                          const std::optional<std::string>& value) {
    // Absent and empty differ: an absent value leaves the tool's default or the current setting
    // alone, while an empty one is passed on, so -c with "" clears the full name.
    if (!value) return;
    args.emplace_back(flag);
    args.push_back(*value);
}

AccountError failure_from_stderr(std::string_view err) {
    const std::string decoded = base::to_display_lossy(err);
    // Trimmed before the cut, so leading blanks do not use up the limit. The result is a view into
    // `decoded`, which must outlive it until the copy below.
    const auto detail = first_chars(base::trim_unicode_whitespace(decoded), kMaxDetailChars);
    return AccountError{AccountErrorKind::CommandFailed, Cause::text(std::string(detail))};
}

Result<> run_account_command(const AccountSystem& system, command::Tool tool,
                             std::vector<std::string> args, std::chrono::milliseconds timeout) {
    auto ran = system.runner.run({.tool = tool,
                                  .args = std::move(args),
                                  .timeout = timeout,
                                  .environment = command::Environment::Controlled});
    if (!ran) return command_error(ran.error());
    return {};
}

// Changes one membership and leaves the user's other groups alone, unlike the whole-list
// replacement in update_user.
Result<> run_gpasswd(const AccountSystem& system, const AccountControlPayload& request,
                     std::string_view flag) {
    if (!request.username || !request.group_name) return AccountErrorKind::Invalid;
    return run_account_command(system, Tool::Gpasswd,
                               {std::string(flag), *request.username, *request.group_name},
                               system.bounds.tool);
}

Result<payloads::AccountControlledPayload> control_account(const AccountSystem& system,
                                                           const AccountControlPayload& request) {
    // The steps themselves test only that the members they need are present, so rules on content
    // must be applied here, before anything becomes a tool argument.
    if (auto checked = validation::validate_account_control(request); !checked) {
        return AccountError{AccountErrorKind::Validation, Cause::of(checked.error())};
    }
    if (auto done = carry_out(system, request); !done) return done.error();
    auto listing = list_accounts(system);
    if (!listing) return listing.error();
    return payloads::AccountControlledPayload{request.action, std::move(*listing)};
}

}  // namespace quorvane::accounts
