#include "core/user_worker/containers.hpp"

namespace quorvane::user_worker {

UserWorkerResponse list_containers_as_user() {
    return response::Failure{UserWorkerFailureCode::Failed};
}

}  // namespace quorvane::user_worker
