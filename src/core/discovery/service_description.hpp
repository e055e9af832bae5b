#pragma once

// What the agent hands the mDNS responder: the names, the TXT properties and the checks the
// responder applies to them. Pure functions, no I/O.

#include "core/base/error.hpp"
#include "core/base/uuid.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::discovery {

inline constexpr std::string_view kServiceType = "_quorvane-linux._tcp.local.";
// The dash is an en dash, U+2013, three bytes in UTF-8.
inline constexpr std::string_view kInstancePrefix = "QUORVANE Linux \xE2\x80\x93 ";
inline constexpr std::string_view kHostPrefix = "quorvane-linux-";
inline constexpr std::string_view kLocalDomain = ".local.";
inline constexpr std::string_view kProtocolVersion = "1";
inline constexpr std::string_view kTlsRequired = "required";

inline constexpr std::uint32_t kHostRecordTtl = 120;
inline constexpr std::uint32_t kOtherRecordTtl = 4500;
// The longest DNS label, and so the longest instance name the responder can carry.
inline constexpr std::size_t kMaxLabelBytes = 63;
// The longest TXT entry: key, "=" and value together.
inline constexpr std::size_t kMaxTxtEntryBytes = 255;

// Hashed, so the order of the entries within the TXT record is not fixed.
using TxtProperties = std::unordered_map<std::string, std::string>;

// "QUORVANE Linux – " and the host name, whose end is cut at a UTF-8 character boundary where
// the whole would not fit one DNS label (63 bytes).
std::string instance_name(std::string_view host_name);
// "quorvane-linux-" and the 32 lower-case hexadecimal digits of the device id, without domain.
std::string host_label(const base::Uuid& device_id);
// host_label() followed by ".local.".
std::string host_name(const base::Uuid& device_id);

// The five advertised properties: protocol, device_id, agent_version, tls, certificate_sha256.
TxtProperties build_txt_properties(const base::Uuid& device_id,
                                   std::string_view certificate_sha256);

// A service as the responder takes it.
struct ServiceDescription {
    std::string service_type;
    std::string instance_name;
    std::string host_name;
    std::vector<std::string> addresses;
    std::uint16_t port = 0;
    TxtProperties properties;
    // The responder publishes the host's own addresses on every interface and follows them.
    bool automatic_addresses = false;
    std::uint32_t host_ttl = kHostRecordTtl;
    std::uint32_t other_ttl = kOtherRecordTtl;
    std::uint16_t priority = 0;
    std::uint16_t weight = 0;
};

// Builds the description, refusing what the responder cannot carry: an instance name that is
// not one DNS label of valid UTF-8, a TXT key that is empty, not printable ASCII or contains
// "=", an entry longer than 255 bytes. The error is the responder's text.
Result<ServiceDescription, Cause> describe_service(std::string_view service_type,
                                                   std::string_view instance_name,
                                                   std::string_view host_name,
                                                   std::vector<std::string> addresses,
                                                   std::uint16_t port, TxtProperties properties);

// The responder's rules at registration: the type is "_name._tcp.local." or "_name._udp.local."
// and the host name ends in ".local.".
Result<void, Cause> check_registration(const ServiceDescription& description);

// The full service name: the instance with its dots and backslashes escaped, then the type.
std::string full_service_name(std::string_view instance_name, std::string_view service_type);

}  // namespace quorvane::discovery
