#pragma once

#include "core/payloads/users_records.hpp"
#include "core/validation/validation_error.hpp"

namespace quorvane::validation {

// A resolved login user, on the root helper's lookup and again on its answer in the daemon: the
// user name ("user.username"), then uid, home directory and shell ("user.resolved"). `gid` is
// not checked.
Result<> validate_resolved_user(const payloads::UserResolvedPayload& user);

}  // namespace quorvane::validation
