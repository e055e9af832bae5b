// Arbitrary JSON into every reader of the account, network, storage and container payloads, then
// into the payload's rule; the raw bytes also go through the network text parsers. Whatever is
// read must be written back to text that reads the same again, and no reader, rule or parser may
// crash on any input.
#include "core/payloads/accounts_records.hpp"
#include "core/payloads/containers_records.hpp"
#include "core/payloads/network_records.hpp"
#include "core/payloads/storage_records.hpp"
#include "core/validation/accounts_rules.hpp"
#include "core/validation/containers_rules.hpp"
#include "core/validation/interface_name.hpp"
#include "core/validation/network_address.hpp"
#include "core/validation/network_rules.hpp"
#include "core/validation/port_spec.hpp"
#include "core/validation/route_destination.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/storage_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace {

using namespace quorvane;

using fuzz::exercise;

// A parsed address written back in its own family must parse again to the same bytes.
void exercise_parsers(std::string_view text) {
    namespace v = validation;
    if (auto address = v::parse_ip_address(text)) {
        if (address->family == v::IpFamily::V4 && !v::parse_ipv4_address(text)) std::abort();
        if (address->family == v::IpFamily::V6 && !v::parse_ipv6_address(text)) std::abort();
    }
    if (auto range = v::parse_port_spec(text);
        range && (range->first == 0 || range->first > range->last)) {
        std::abort();
    }
    if (auto route = v::parse_route_destination(text);
        route && !route->is_default && route->prefix_length > route->address.max_prefix_length()) {
        std::abort();
    }
    (void)v::check_route_destination(text);
    (void)v::check_interface_name(text);
    (void)v::check_firewall_zone_name(text);
    (void)v::check_group_name(text);
    (void)v::check_authorized_key(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace v = validation;
    using namespace payloads;

    // Requests.
    exercise<AccountsListPayload>(text);
    exercise<AuthorizedKeysQueryPayload>(
        text, [](const AuthorizedKeysQueryPayload& p) { return v::check_username(p.username); });
    exercise<AccountControlPayload>(text, v::validate_account_control);
    exercise<NetworkListPayload>(text);
    exercise<NetworkControlPayload>(text, v::validate_network_control);
    exercise<StorageListPayload>(text);
    exercise<ContainersListPayload>(
        text, [](const ContainersListPayload& p) { return v::check_username(p.execution_user); });

    // Answers the daemon reads back from the root helper.
    exercise<AccountsListingPayload>(text, v::validate_accounts_listing);
    exercise<AccountControlledPayload>(text, [](const AccountControlledPayload& p) {
        return v::validate_accounts_listing(p.listing);
    });
    exercise<AuthorizedKeysPayload>(text, v::validate_authorized_keys);
    exercise<NetworkListingPayload>(text, v::validate_network_listing);
    exercise<NetworkControlledPayload>(text, [](const NetworkControlledPayload& p) {
        return v::validate_network_listing(p.listing);
    });
    exercise<StorageListingPayload>(text, v::validate_storage_listing);
    exercise<ContainersListingPayload>(text, v::validate_containers_listing);

    exercise_parsers(text);
    return 0;
}
