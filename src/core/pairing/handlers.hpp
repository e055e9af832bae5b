#pragma once

// The two unsigned pairing routes, after the JSON extraction has read the body: the start, which
// leaves a prompt for the operator, and the confirmation, which waits for the operator's answer
// and issues the credential.

#include "core/base/uuid.hpp"
#include "core/base/version.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/pairing/pairing_clock.hpp"
#include "core/pairing/pairing_error.hpp"
#include "core/pairing/pending_pairing.hpp"
#include "core/payloads/pairing_records.hpp"
#include "core/protocol/capabilities.hpp"
#include "core/protocol/envelope.hpp"
#include "core/protocol/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::pairing {

using base::kAgentVersion;
inline constexpr std::int64_t kPendingSeconds = 300;
inline constexpr std::chrono::seconds kDecisionWait{120};

// The capabilities this agent can grant: every one of the table, in byte order.
inline constexpr auto kAvailableCapabilities = [] {
    std::array<std::string_view, protocol::kAllCapabilities.size()> ids{};
    std::ranges::transform(protocol::kAllCapabilities, ids.begin(), &protocol::Capability::id);
    std::ranges::sort(ids);
    return ids;
}();

// What the pairing routes use of the daemon's state.
struct PairingContext {
    std::filesystem::path state_directory;
    base::Uuid device_id;
    std::shared_ptr<PendingPairingTable> pending;
    credentials::CredentialStore credential_store;
    std::shared_ptr<const PairingClock> clock;
};

// The requested ids that `available` holds, sorted, without repeats. The agent offers
// kAvailableCapabilities; a client works out the same answer from the list the agent offered.
std::vector<std::string> negotiate_capabilities(const std::vector<std::string>& requested,
                                                std::span<const std::string_view> available);

protocol::Response challenge_envelope(const payloads::PairingChallengePayload& payload);
protocol::Response complete_envelope(const payloads::PairingCompletePayload& payload);

// POST /v1/pairing/start: status 200 with the "pairing.challenge" envelope, or the error.
Result<protocol::Response> handle_start(
    const PairingContext& context,
    const protocol::Envelope<payloads::PairingStartPayload>& request);

// POST /v1/pairing/confirm: status 200 with the "pairing.complete" envelope, or the error. The
// operator wait pauses on the context's clock; no thread is held meanwhile.
boost::asio::awaitable<Result<protocol::Response>> handle_confirm(
    PairingContext context, protocol::Envelope<payloads::PairingConfirmPayload> request);

}  // namespace quorvane::pairing
