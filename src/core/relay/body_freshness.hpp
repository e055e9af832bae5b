#pragma once

// The freshness rule of relayed POST bodies. The relay signs every request it hands the router
// anew, with a fresh message id and the agent's own time, so the local API's clock window and
// replay cache never see a relayed request twice; a sealed request kept by the relay, or by
// whoever holds its path, would otherwise be served again. The body's own head is what the app
// stamped, so the rule holds it to the same window and to a replay record of its own.

#include "core/api/authenticate.hpp"
#include "core/api/daemon_context.hpp"
#include "core/api/replay_cache.hpp"
#include "core/base/rfc3339.hpp"
#include "core/protocol/managed_request.hpp"

#include <chrono>

namespace quorvane::relay {

// What one relayed body is held against.
struct BodyFreshness {
    base::DateTime now;      // the agent's UTC time
    base::DateTime started;  // when the daemon began serving
    // The message ids of relayed bodies, and the monotonic instant to record this one at.
    api::ReplayCache& body_ids;
    std::chrono::steady_clock::time_point instant;
};

// Refuses a relayed POST whose body is stale or was relayed already, before the router sees it.
// The body's `sent_at` must lie within 60 whole seconds of `now`, either way, as a signature's
// sent-at must, and not before `started`, so that a restart, which empties the record, does not
// reopen the window: AuthenticationFailed otherwise. Then its `message_id` must not have been
// recorded within the replay period: MessageReplayed (InternalState when the record's lock is
// broken). Only a body within the window records its id. A GET, and a POST whose body does not
// read as an Envelope head, pass unchecked: the router answers them as it answers any request.
api::ApiResult<void> check_relayed_body(const protocol::ManagedRequest& request,
                                        const BodyFreshness& against);

// The rule above with the daemon context's clock, start time and record of relayed body ids.
api::ApiResult<void> check_relayed_body(const api::DaemonContext& context,
                                        const protocol::ManagedRequest& request);

}  // namespace quorvane::relay
