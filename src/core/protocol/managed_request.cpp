#include "core/protocol/managed_request.hpp"

namespace quorvane::protocol {

json::ReadResult<ManagedRequest> read_managed_request(std::string_view text) {
    return json::read<ManagedRequest>(text);
}

std::string write_managed_request(const ManagedRequest& request) {
    return json::write(request);
}

}  // namespace quorvane::protocol
