/*
 * Turns loginctl's text output into session ids and session records without running anything
 * itself. Both parsers walk the text line by line over views of the caller's string and copy only
 * what they return. The listing is split into whitespace-separated columns, while the properties
 * are looked up by key. Lines that do not fit are skipped, and whether a session is suitable is a
 * separate test on the finished record.
 */
#include "core/accounts/account_number.hpp"
#include "core/desktop_session/login_sessions.hpp"

namespace quorvane::desktop_session {
namespace {

constexpr std::size_t kMaxSessionIdBytes = 128;

// The next line of `rest` without its "\n" (and a "\r" before it); `rest` moves past it.
std::string_view next_line(std::string_view& rest) {
    // For "a\r\nb" the newline is at 2, the line becomes "a" and `rest` becomes "b". Without a
    // newline the whole remainder is the last line, and `rest` ends up empty, which stops the
    // callers' loops.
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// Runs of whitespace count as one separator, so padded columns work: "  2  1000 ann " gives "2",
// "1000" and "ann".
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        // After trailing whitespace the start equals the end, and no empty field is added.
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool is_session_id(std::string_view id) noexcept {
    if (id.empty() || id.size() > kMaxSessionIdBytes) return false;
    // Compares character ranges directly, so the locale has no say in what counts as a letter.
    for (char c : id) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

// The value of the first line whose text before its first "=" is `key`, untrimmed.
std::optional<std::string_view> property(std::string_view output, std::string_view key) {
    // Scans from the top for each key, so the order of the properties does not matter. Only the
    // first "=" separates: "Name=a=b" has the key "Name" and the value "a=b".
    std::string_view rest = output;
    while (!rest.empty()) {
        const std::string_view line = next_line(rest);
        const auto eq = line.find('=');
        if (eq != std::string_view::npos && line.substr(0, eq) == key) return line.substr(eq + 1);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> parse_session_listing(std::string_view output, std::uint32_t uid,
                                               std::string_view username) {
    std::vector<std::string> ids;
    std::string_view rest = output;
    while (!rest.empty()) {
        const auto fields = split_fields(next_line(rest));
        // Three columns are needed for the checks below; further ones are ignored.
        if (fields.size() < 3) continue;
        // A uid column that is not a number yields no value, which never equals `uid`, so the line
        // is skipped.
        if (accounts::parse_account_number(fields[1]) != uid || fields[2] != username) continue;
        if (is_session_id(fields[0])) ids.emplace_back(fields[0]);
    }
    return ids;
}

std::optional<LoginSession> parse_session_properties(std::string_view output) {
    const auto id = property(output, "Id");
    const auto user = property(output, "User");
    const auto name = property(output, "Name");
    const auto type = property(output, "Type");
    // Only absence counts here: a line such as "Type=" is present with an empty value and is left
    // for qualifies to reject.
    if (!id || !user || !name || !type) return std::nullopt;
    const auto uid = accounts::parse_account_number(*user);
    if (!uid) return std::nullopt;
    // State and Active are optional: a missing State becomes empty and so fails qualifies, and
    // anything but exactly "yes" means not active.
    LoginSession session{.id = std::string(*id),
                         .uid = *uid,
                         .name = std::string(*name),
                         .type = std::string(*type),
                         .state = std::string(property(output, "State").value_or("")),
                         .active = property(output, "Active") == "yes",
                         .display = std::nullopt};
    // An empty value is treated as absent, so callers need to test only whether `display` is set.
    if (const auto display = property(output, "Display"); display && !display->empty()) {
        session.display = std::string(*display);
    }
    return session;
}

bool qualifies(const LoginSession& session) noexcept {
    return (session.type == "x11" || session.type == "wayland") &&
           (session.state == "active" || session.state == "online");
}

}  // namespace quorvane::desktop_session
