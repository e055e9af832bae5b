#include "core/api/route_frame.hpp"
#include "core/api/route_spec.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/identity/state_file.hpp"
#include "core/payloads/pairing_records.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace quorvane::api {
namespace {

namespace asio = boost::asio;
using api_error::ApiError;
using identity::CredentialStoreError;
using identity::CredentialStoreErrorKind;

enum class Removal { Removed, NotStored };

// Read, change and write under the store lock, so that authentication and pairing see the store
// before or after the whole rewrite. On any failure the previous file stays as it was.
credentials::Result<Removal> remove_credential(const credentials::CredentialStore& store,
                                               const base::Uuid& credential_id) {
    auto guard = store.lock().lock();
    if (!guard) return CredentialStoreErrorKind::CredentialLock;
    auto records = credentials::read_store(store.state_directory());
    if (!records) return records.error();
    // Every record of that id goes, so a hand-edited file with a repeated id keeps none of them.
    if (std::erase_if(*records, [&](const credentials::StoredCredential& record) {
            return record.credential_id == credential_id;
        }) == 0) {
        return Removal::NotStored;
    }
    auto bytes = credentials::encode_store(*records);
    if (!bytes) return bytes.error();
    if (auto written = identity::write_state_file(store.file(), *bytes); !written) {
        return written.error();
    }
    return Removal::Removed;
}

// Removes the signing credential from the store.
constexpr RouteSpec kPairingRevokeRoute{Method::Post, "/v1/pairing/revoke", std::nullopt, false,
                                        protocol::kinds::kPairingRevoke};

asio::awaitable<ApiResult<HttpResponse>> pairing_revoke(const RouteRequest& request) {
    auto accepted = accept_post<payloads::PairingRevokePayload>(
        request, kPairingRevokeRoute, no_payload_check<payloads::PairingRevokePayload>);
    if (!accepted) co_return accepted.error();
    const base::Uuid credential_id = accepted->credential_id;
    auto job = [store = request.context.stores.credential_store, credential_id] {
        return remove_credential(store, credential_id);
    };
    auto removal = co_await run_blocking(request, std::move(job));
    if (!removal) co_return removal.error();
    if (!*removal) co_return ApiError::credentials(std::move(*removal).error());
    // Another request of the same credential may have removed it since authentication.
    if (**removal == Removal::NotStored) co_return ApiError::authentication_failed();
    co_return protocol::reply(kPairingRevokeRoute.kinds.response,
                              payloads::PairingRevokedPayload{credential_id});
}

}  // namespace

std::span<const Route> revoke_routes() noexcept {
    static constexpr std::array kRoutes{
        bind_route(kPairingRevokeRoute, answered<&pairing_revoke>),
    };
    return kRoutes;
}

}  // namespace quorvane::api
