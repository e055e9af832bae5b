#include "core/network/listener_owners.hpp"

#include <vector>

namespace quorvane::network {
namespace {

constexpr std::string_view kListOpen = "users:(";

// Characters of valid UTF-8: every byte that is not a continuation byte starts one.
std::size_t characters(std::string_view text) noexcept {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    return count;
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The length of `name=DIGITS` at the start of `text`, or 0.
std::size_t number_member(std::string_view text, std::string_view name) {
    if (!text.starts_with(name)) return 0;
    std::size_t at = name.size();
    const std::size_t first = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at > first ? at : 0;
}

// The length of one entry `("name",pid=N,fd=M)` at the start of `text`, or 0. The name is
// printed unescaped, so its end is the first `",pid=N,fd=M)` after the opening quote.
std::size_t entry_length(std::string_view text) {
    if (!text.starts_with("(\"")) return 0;
    for (std::size_t quote = text.find("\",pid=", 2); quote != std::string_view::npos;
         quote = text.find("\",pid=", quote + 1)) {
        const std::size_t pid = number_member(text.substr(quote + 2), "pid=");
        if (pid == 0) continue;
        const std::size_t fd_at = quote + 2 + pid;
        const std::size_t fd = number_member(text.substr(fd_at), ",fd=");
        if (fd == 0 || fd_at + fd >= text.size() || text[fd_at + fd] != ')') continue;
        return fd_at + fd + 1;
    }
    return 0;
}

// The entries of the whole list, or nothing when it is not one.
std::optional<std::vector<std::string_view>> entries_of(std::string_view owners) {
    if (!owners.starts_with(kListOpen) || !owners.ends_with(')')) return std::nullopt;
    std::string_view rest = owners.substr(kListOpen.size());
    std::vector<std::string_view> entries;
    for (;;) {
        const std::size_t length = entry_length(rest);
        if (length == 0) return std::nullopt;
        entries.push_back(rest.substr(0, length));
        rest.remove_prefix(length);
        if (rest == ")") return entries;
        if (!rest.starts_with(',')) return std::nullopt;
        rest.remove_prefix(1);
    }
}

}  // namespace

std::optional<std::string> fit_listener_owners(std::string_view owners, std::size_t max_chars) {
    if (characters(owners) <= max_chars) return std::string(owners);
    const auto entries = entries_of(owners);
    if (!entries) return std::nullopt;
    std::string fitted(kListOpen);
    std::size_t used = kListOpen.size() + 1;  // the closing parenthesis
    std::size_t kept = 0;
    for (const auto entry : *entries) {
        const std::size_t cost = characters(entry) + (kept > 0 ? 1 : 0);
        if (used + cost > max_chars) break;
        if (kept > 0) fitted += ',';
        fitted += entry;
        used += cost;
        ++kept;
    }
    if (kept == 0) return std::nullopt;
    fitted += ')';
    return fitted;
}

}  // namespace quorvane::network
