/*
 * Turns one container inventory, run through the caller's command runner, into the worker's
 * answer.
 */
#include "core/user_worker_server/containers.hpp"

#include "core/containers/inventory.hpp"

#include <utility>

namespace quorvane::user_worker_server {

namespace response = user_worker::response;
using user_worker::UserWorkerFailureCode;

Served<user_worker::request::ContainersList> list_containers_as_user(command::Runner& runner) {
    auto listing = containers::list_containers_via_cli(runner);
    // The inventory's error is dropped here, since a refusal carries only a code and no cause.
    if (!listing) return response::Failure{UserWorkerFailureCode::Failed};
    return response::ContainersListing{std::move(*listing)};
}

}  // namespace quorvane::user_worker_server
