#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::network {

struct ResolverConfiguration {
    std::vector<std::string> dns_servers;
    std::vector<std::string> dns_search_domains;
};

// The servers and search domains of a resolv.conf text, each list byte-sorted without
// duplicates. A server counts only as a plain IPv4 or IPv6 address (no zone, no port); only the
// first address of a line is taken; a search or domain line adds at most 64 names.
ResolverConfiguration parse_resolver_configuration(std::string_view text);

// The configuration of `root`/etc/resolv.conf; an absent, unreadable, oversized or non-UTF-8
// file gives two empty lists. Never fails.
ResolverConfiguration read_resolver_configuration(const std::filesystem::path& root = "/");

}  // namespace quorvane::network
