#pragma once

// Cutting an engine's listing output into records. The engine prints one object per line with
// its fields separated by tabs (it expands the two characters "\t" of the format argument).

#include "core/containers/container_error.hpp"
#include "core/payloads/containers_records.hpp"

#include <string_view>
#include <vector>

namespace quorvane::containers {

// Each parser takes a command's whole standard output, already checked to be UTF-8. A line is
// cut at LF, a CR right before the LF dropped; a last piece without LF is a line as it stands.
// Empty lines are skipped; any other line with fewer fields than the listing needs makes the
// whole output `InvalidOutput`. Fields are kept exactly as printed, records in output order.

// id, names, image, state, status, ports: `ports` is the sixth field and every one after it,
// joined again by tabs.
Result<std::vector<payloads::ContainerPayload>> parse_containers_output(std::string_view text);
// id, repository, tag, size; further fields ignored.
Result<std::vector<payloads::ContainerImagePayload>> parse_images_output(std::string_view text);
// id, name, driver; further fields ignored.
Result<std::vector<payloads::ContainerNetworkPayload>> parse_networks_output(std::string_view text);
// name, driver; further fields ignored.
Result<std::vector<payloads::ContainerVolumePayload>> parse_volumes_output(std::string_view text);

}  // namespace quorvane::containers
