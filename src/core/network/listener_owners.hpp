#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::network {

// `ss -p`'s owner list of a socket, `users:(("name",pid=N,fd=M),...)` (valid UTF-8), at most
// `max_chars` characters: unchanged when it fits, else the whole leading entries that fit
// together with `users:(` and `)`, never a cut inside an entry. A socket shared by many
// processes (the workers of nginx or php-fpm on one listening socket) names every one of them.
// Nothing when a text too long is not such a list or not even its first entry fits.
std::optional<std::string> fit_listener_owners(std::string_view owners, std::size_t max_chars);

}  // namespace quorvane::network
