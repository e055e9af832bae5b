#pragma once

#include <string>

namespace quorvane::payloads {

// The operating system as the identity and inventory replies describe it.
struct OperatingSystemPayload {
    std::string id;
    std::string version_id;
    std::string pretty_name;
    std::string kernel_release;

    friend bool operator==(const OperatingSystemPayload&, const OperatingSystemPayload&) = default;
};

}  // namespace quorvane::payloads
