#pragma once

#include "core/base/uuid.hpp"

#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_set>

namespace quorvane::relay {

inline constexpr std::size_t kReplayGuardCapacity = 4096;

// The message ids of the last 4,096 envelopes that opened, in order of acceptance. One guard
// lives for the whole process and outlives reconnects: a relay that forces a reconnect must not
// be able to replay a sealed request it saw on the earlier connection. Ids are compared as
// 16-byte values, so every text form of one UUID is the same id.
//
// Callers check `contains` before opening an envelope and remember the id only after the
// envelope opened, so frames nobody could seal cannot push genuine ids out.
class RelayReplayGuard {
public:
    bool contains(const base::Uuid& id) const;
    // True when the id was new and is now remembered; false, changing nothing, when held.
    bool remember(const base::Uuid& id);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<base::Uuid> order_;
    std::unordered_set<base::Uuid> ids_;
};

inline bool remember_message_id(RelayReplayGuard& guard, const base::Uuid& id) {
    return guard.remember(id);
}

}  // namespace quorvane::relay
