#include "core/validation/containers_rules.hpp"

#include "core/validation/listing_filter.hpp"
#include "core/validation/single_line_text.hpp"
#include "core/validation/string_set.hpp"

#include <string>
#include <unordered_set>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxListEntries = 4096;

Result<> validate_container(const payloads::ContainerPayload& c) {
    if (auto r = check_single_line_text(c.id, "containers.container.id", 128); !r) return r;
    if (auto r = check_single_line_text(c.name, "containers.container.name", 256); !r) return r;
    if (auto r = check_single_line_text(c.image, "containers.container.image", 512); !r) return r;
    if (auto r = check_single_line_text(c.state, "containers.container.state", 128); !r) return r;
    if (auto r = check_single_line_text(c.status, "containers.container.status", 512); !r) {
        return r;
    }
    // A container without published ports has an empty ports column.
    if (!c.ports.empty()) {
        if (auto r = check_single_line_text(c.ports, "containers.container.ports", 2048); !r) {
            return r;
        }
    }
    return {};
}

Result<> validate_image(const payloads::ContainerImagePayload& i) {
    if (auto r = check_single_line_text(i.id, "containers.image.id", 128); !r) return r;
    if (auto r = check_single_line_text(i.repository, "containers.image.repository", 512); !r) {
        return r;
    }
    if (auto r = check_single_line_text(i.tag, "containers.image.tag", 256); !r) return r;
    if (auto r = check_single_line_text(i.size, "containers.image.size", 128); !r) return r;
    return {};
}

Result<> validate_network(const payloads::ContainerNetworkPayload& n) {
    if (auto r = check_single_line_text(n.id, "containers.network.id", 128); !r) return r;
    if (auto r = check_single_line_text(n.name, "containers.network.name", 256); !r) return r;
    if (auto r = check_single_line_text(n.driver, "containers.network.driver", 128); !r) return r;
    return {};
}

Result<> validate_volume(const payloads::ContainerVolumePayload& v) {
    if (auto r = check_single_line_text(v.name, "containers.volume.name", 256); !r) return r;
    if (auto r = check_single_line_text(v.driver, "containers.volume.driver", 128); !r) return r;
    return {};
}

// Each element's fields, then its key against the keys seen in the same list; a repeated key is
// reported with the list's path as InvalidField.
// Keys are copied, as some are made for the check.
template <class Record, class Check, class Key>
Result<> validate_list(const std::vector<Record>& list, FieldPath list_path, Check check, Key key) {
    std::unordered_set<std::string, KeyedTextHash> seen(list.size(),
                                                        KeyedTextHash(new_hash_keys()));
    for (const auto& record : list) {
        if (auto r = check(record); !r) return r;
        if (!seen.insert(std::string(key(record))).second) {
            return ValidationError::invalid_field(list_path);
        }
    }
    return {};
}

const std::string& container_key(const payloads::ContainerPayload& c) {
    return c.id;
}

// One image stands under each of its names: `images` prints a line per repository and tag, all
// with the same id. The tab joining them cannot occur in a valid text.
std::string image_key(const payloads::ContainerImagePayload& i) {
    return i.id + '\t' + i.repository + '\t' + i.tag;
}

const std::string& network_key(const payloads::ContainerNetworkPayload& n) {
    return n.id;
}

const std::string& volume_key(const payloads::ContainerVolumePayload& v) {
    return v.name;
}

}  // namespace

LeftOut leave_out_invalid_containers(payloads::ContainersListingPayload& listing) {
    auto left_out = leave_out_invalid(listing.containers, validate_container, container_key,
                                      "containers.listing.containers");
    left_out +=
        leave_out_invalid(listing.images, validate_image, image_key, "containers.listing.images");
    left_out += leave_out_invalid(listing.networks, validate_network, network_key,
                                  "containers.listing.networks");
    left_out += leave_out_invalid(listing.volumes, validate_volume, volume_key,
                                  "containers.listing.volumes");
    return left_out;
}

Result<> validate_containers_listing(const payloads::ContainersListingPayload& listing) {
    if (listing.containers.size() > kMaxListEntries) {
        return ValidationError::too_many_values("containers.listing.containers");
    }
    if (listing.images.size() > kMaxListEntries) {
        return ValidationError::too_many_values("containers.listing.images");
    }
    if (listing.networks.size() > kMaxListEntries) {
        return ValidationError::too_many_values("containers.listing.networks");
    }
    if (listing.volumes.size() > kMaxListEntries) {
        return ValidationError::too_many_values("containers.listing.volumes");
    }
    if (auto r = validate_list(listing.containers, "containers.listing.containers",
                               validate_container, container_key);
        !r) {
        return r;
    }
    if (auto r =
            validate_list(listing.images, "containers.listing.images", validate_image, image_key);
        !r) {
        return r;
    }
    if (auto r = validate_list(listing.networks, "containers.listing.networks", validate_network,
                               network_key);
        !r) {
        return r;
    }
    if (auto r = validate_list(listing.volumes, "containers.listing.volumes", validate_volume,
                               volume_key);
        !r) {
        return r;
    }
    return {};
}

}  // namespace quorvane::validation
