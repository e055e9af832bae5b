#include "core/relay/replay_guard.hpp"

namespace quorvane::relay {

bool RelayReplayGuard::contains(const base::Uuid& id) const {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
}

bool RelayReplayGuard::remember(const base::Uuid& id) {
    std::lock_guard lock(mutex_);
    if (!ids_.insert(id).second) return false;
    order_.push_back(id);
    if (order_.size() > kReplayGuardCapacity) {
        ids_.erase(order_.front());
        order_.pop_front();
    }
    return true;
}

std::size_t RelayReplayGuard::size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

}  // namespace quorvane::relay
