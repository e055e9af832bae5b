/*
 * Carries pairing requests from HTTP to the pairing module and back. Each handler extracts its
 * Envelope, builds a `PairingContext` from the daemon's state, runs the start or confirm step and
 * lets `answer` form the response. Both steps work on the same table of pending pairings, which is
 * how a confirm can find what a start left there.
 */
#include "core/api/route_spec.hpp"
#include "core/api_error/failure_response.hpp"
#include "core/pairing/handlers.hpp"
#include "core/pairing/json_extraction.hpp"

#include <array>
#include <span>
#include <utility>

// The two unsigned pairing routes: their bodies go through the pairing's own JSON extraction
// (plain-text refusals), their errors become failure Envelopes like any route's.
namespace quorvane::api {
namespace {

namespace asio = boost::asio;

// Narrows the daemon's state to the parts pairing works with, built afresh for each request.
pairing::PairingContext pairing_context(const DaemonContext& state) {
    return pairing::PairingContext{
        .state_directory = state.config.state_directory,
        .device_id = state.device_id,
        .pending = state.tables.pending_pairings,
        .credential_store = state.stores.credential_store,
        .clock = state.tools.pairing_clock,
    };
}

// Consumes the result: an error becomes a failure response, a success is moved out unchanged.
HttpResponse answer(pairing::Result<protocol::Response> result) {
    if (!result) {
        return api_error::into_failure_response(
            api_error::ApiError::pairing(std::move(result).error()));
    }
    return std::move(*result);
}

// Unsigned: the challenge of a new pairing; the operator's prompt.
constexpr RouteSpec kPairingStartRoute{Method::Post, "/v1/pairing/start", std::nullopt, false,
                                       protocol::kinds::kPairingStart};

// Takes the request by value, so the coroutine frame owns the headers and body it reads.
asio::awaitable<HttpResponse> handle_pairing_start(RouteRequest request) {
    auto extracted = pairing::extract_json<protocol::Envelope<payloads::PairingStartPayload>>(
        request.headers, request.body);
    // Without a value the extraction has a finished refusal, sent as it is and not through
    // `answer`.
    if (!extracted.value) co_return std::move(extracted.refusal);
    co_return answer(pairing::handle_start(pairing_context(request.context), *extracted.value));
}

// Unsigned: waits for the operator, then issues the credential.
constexpr RouteSpec kPairingConfirmRoute{Method::Post, "/v1/pairing/confirm", std::nullopt, false,
                                         protocol::kinds::kPairingConfirm};

asio::awaitable<HttpResponse> handle_pairing_confirm(RouteRequest request) {
    auto extracted = pairing::extract_json<protocol::Envelope<payloads::PairingConfirmPayload>>(
        request.headers, request.body);
    if (!extracted.value) co_return std::move(extracted.refusal);
    auto confirmation =
        pairing::handle_confirm(pairing_context(request.context), std::move(*extracted.value));
    // Only this step is awaited; `handle_start` returns its result directly.
    co_return answer(co_await std::move(confirmation));
}

}  // namespace

std::span<const Route> pairing_routes() noexcept {
    // Bound without a wrapper, since these handlers already return a complete `HttpResponse`.
    static constexpr std::array kRoutes{
        bind_route(kPairingStartRoute, &handle_pairing_start),
        bind_route(kPairingConfirmRoute, &handle_pairing_confirm),
    };
    return kRoutes;
}

}  // namespace quorvane::api
