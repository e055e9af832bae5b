#include "core/relay/body_freshness.hpp"

#include "core/base/base64.hpp"
#include "core/base/json/codec.hpp"
#include "core/protocol/envelope.hpp"

#include <string>

namespace quorvane::relay {

using api_error::ApiError;

api::ApiResult<void> check_relayed_body(const protocol::ManagedRequest& request,
                                        const base::Uuid& credential_id,
                                        const BodyFreshness& against) {
    if (request.method != "POST") return {};
    auto bytes = base::decode_base64(request.body);
    if (!bytes) return {};  // never here: the request check refused it
    const std::string body(bytes->begin(), bytes->end());
    // The handlers' own reader, so a head this reads is the head the route reads.
    auto head = protocol::read_request<json::RawValue>(body);
    if (!head) return {};

    // Whole seconds between the two instants, truncated toward zero: 60.9 s passes, 61 s fails.
    const std::int64_t skew = base::whole_seconds_between(head->sent_at, against.now);
    if (skew > api::kMaxClockSkewSeconds || skew < -api::kMaxClockSkewSeconds) {
        return ApiError::authentication_failed();
    }
    if (head->sent_at < against.started) return ApiError::authentication_failed();

    auto outcome = against.bodies.record({credential_id, head->message_id, head->sent_at},
                                         against.now, against.instant);
    if (!outcome) return ApiError::credentials(std::move(outcome).error());
    using Outcome = api::RelayedBodyRecord::Outcome;
    switch (*outcome) {
    case Outcome::Recorded: return {};
    case Outcome::Replayed:
    case Outcome::AtOrBeforeFloor: return ApiError::message_replayed();
    case Outcome::Unavailable: return ApiError::internal_state();
    }
    return ApiError::internal_state();
}

api::ApiResult<void> check_relayed_body(const api::DaemonContext& context,
                                        const protocol::ManagedRequest& request,
                                        const base::Uuid& credential_id) {
    const base::Clock& clock = *context.tools.clock;
    return check_relayed_body(
        request, credential_id,
        {clock.utc_now(), context.start_time, *context.stores.relayed_bodies, clock.steady_now()});
}

}  // namespace quorvane::relay
