#pragma once

#include "core/payloads/network_records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::network {

// One zone of `firewall-cmd --get-active-zones`: its line without the mark firewalld 2 adds to
// the default zone ("public (default)" is "public") and the interfaces of its "interfaces:" line.
struct ActiveZone {
    std::string name;
    std::vector<std::string> interfaces;
    friend bool operator==(const ActiveZone&, const ActiveZone&) = default;
};

// Whether `firewall-cmd --state` printed exactly "running", white space around it aside.
bool firewall_running(std::string_view state_output);

// The zones in output order. A line that starts with white space belongs to the zone above it
// (only its "interfaces:" part is read); any other non-empty line starts a zone, named by the
// line with one trailing " (default)", " (active)" or " (default, active)" removed (words
// "default" and "active" joined by ", "; anything else stays and the zone-name rule judges it).
// An empty line
// ends the zone above it and starts none: firewall-cmd would read an empty zone name as its
// default zone.
std::vector<ActiveZone> parse_active_zones(std::string_view output);

// `--list-ports`: each "PORT/PROTOCOL" piece split at its last "/"; pieces without one skipped.
std::vector<payloads::FirewallPortPayload> parse_firewall_ports(std::string_view output);

// `--list-services`: every piece between white space.
std::vector<std::string> parse_firewall_services(std::string_view output);

}  // namespace quorvane::network
