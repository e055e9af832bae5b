#pragma once

// The freshness rule of relayed POST bodies. The relay signs every request it hands the router
// anew, with a fresh message id and the agent's own time, so the local API's clock window and
// replay cache never see a relayed request twice; a sealed request kept by the relay, or by
// whoever holds its path, would otherwise be served again. The body's own head is what the app
// stamped, so the rule holds it to the same window, to a record of its own and to its
// credential's floor, which outlives a restart.

#include "core/api/authenticate.hpp"
#include "core/api/daemon_context.hpp"
#include "core/api/relayed_body_record.hpp"
#include "core/base/rfc3339.hpp"
#include "core/protocol/managed_request.hpp"

#include <chrono>

namespace quorvane::relay {

// What one relayed body is held against.
struct BodyFreshness {
    base::DateTime now;      // the agent's UTC time
    base::DateTime started;  // when the daemon began serving, by the same clock
    // The record of relayed bodies and floors, and the monotonic instant to record this one at.
    api::RelayedBodyRecord& bodies;
    std::chrono::steady_clock::time_point instant;
};

// Refuses a relayed POST whose body is stale or was relayed already, before the router sees it.
// The body's `sent_at` must lie within 60 whole seconds of `now`, either way, as a signature's
// sent-at must, and not before `started`: AuthenticationFailed otherwise. Then the record
// (`api::RelayedBodyRecord`) must neither hold its `message_id` nor have a floor for
// `credential_id` at or after its `sent_at`: MessageReplayed. A floor file that cannot be read,
// decoded or written is the credential store's error (the request is not served), a broken lock
// InternalState. Only a body within the window reaches the record. A GET, and a POST whose body
// does not read as an Envelope head, pass unchecked: the router answers them as it answers any
// request.
api::ApiResult<void> check_relayed_body(const protocol::ManagedRequest& request,
                                        const base::Uuid& credential_id,
                                        const BodyFreshness& against);

// The rule above with the daemon context's clocks, start time and record. It may write the
// floor file and sync it: a caller on an I/O thread runs it on the blocking pool.
api::ApiResult<void> check_relayed_body(const api::DaemonContext& context,
                                        const protocol::ManagedRequest& request,
                                        const base::Uuid& credential_id);

}  // namespace quorvane::relay
