#include "core/discovery/service_description.hpp"

#include "core/base/unicode.hpp"
#include "core/base/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace quorvane::discovery {
namespace {

bool is_printable_ascii(char c) {
    return c >= 0x20 && c <= 0x7e;
}

}  // namespace

std::string instance_name(std::string_view host_name) {
    // A long host name is cut before a character's first byte, so that the name stays one label.
    const std::size_t room = kMaxLabelBytes - kInstancePrefix.size();
    if (host_name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(host_name[cut]) & 0xC0) == 0x80) --cut;
        host_name = host_name.substr(0, cut);
    }
    std::string name(kInstancePrefix);
    name.append(host_name);
    return name;
}

std::string host_label(const base::Uuid& device_id) {
    std::string label(kHostPrefix);
    for (char c : device_id.to_string()) {
        if (c != '-') label.push_back(c);
    }
    return label;
}

std::string host_name(const base::Uuid& device_id) {
    return host_label(device_id) + std::string(kLocalDomain);
}

TxtProperties build_txt_properties(const base::Uuid& device_id,
                                   std::string_view certificate_sha256) {
    return {
        {"protocol", std::string(kProtocolVersion)},
        {"device_id", device_id.to_string()},
        {"agent_version", std::string(base::kAgentVersion)},
        {"tls", std::string(kTlsRequired)},
        {"certificate_sha256", std::string(certificate_sha256)},
    };
}

Result<ServiceDescription, Cause> describe_service(std::string_view service_type,
                                                   std::string_view instance_name,
                                                   std::string_view host_name,
                                                   std::vector<std::string> addresses,
                                                   std::uint16_t port, TxtProperties properties) {
    // The instance name travels as one DNS label; a longer one cannot be published unchanged.
    if (instance_name.empty() || instance_name.size() > kMaxLabelBytes) {
        return Cause::text(
            fmt::format("instance name of {} bytes does not fit a DNS label of 1 "
                        "to {} bytes",
                        instance_name.size(), kMaxLabelBytes));
    }
    if (!base::is_valid_utf8(instance_name) || instance_name.find('\0') != std::string_view::npos) {
        return Cause::text("instance name is not valid UTF-8 text");
    }
    for (const auto& [key, value] : properties) {
        if (key.empty() || !std::ranges::all_of(key, is_printable_ascii) ||
            key.find('=') != std::string::npos) {
            return Cause::text(fmt::format("TXT key {:?} is not printable ASCII without '='", key));
        }
        if (key.size() + 1 + value.size() > kMaxTxtEntryBytes) {
            return Cause::text(
                fmt::format("TXT entry {:?} is longer than {} bytes", key, kMaxTxtEntryBytes));
        }
    }
    ServiceDescription description;
    description.service_type = std::string(service_type);
    description.instance_name = std::string(instance_name);
    description.host_name = std::string(host_name);
    description.addresses = std::move(addresses);
    description.port = port;
    description.properties = std::move(properties);
    return description;
}

Result<void, Cause> check_registration(const ServiceDescription& description) {
    const std::string_view type = description.service_type;
    if (!(type.ends_with("._tcp.local.") || type.ends_with("._udp.local.")) ||
        !type.starts_with('_')) {
        return Cause::text(
            fmt::format("service type {:?} is not \"_name._tcp.local.\" or "
                        "\"_name._udp.local.\"",
                        type));
    }
    const std::string_view host = description.host_name;
    if (!host.ends_with(kLocalDomain) || host.size() == kLocalDomain.size()) {
        return Cause::text(fmt::format("host name {:?} does not end in \".local.\"", host));
    }
    return {};
}

std::string full_service_name(std::string_view instance_name, std::string_view service_type) {
    std::string name;
    name.reserve(instance_name.size() + service_type.size() + 1);
    for (char c : instance_name) {
        if (c == '.' || c == '\\') name.push_back('\\');
        name.push_back(c);
    }
    name.push_back('.');
    name.append(service_type);
    return name;
}

}  // namespace quorvane::discovery
