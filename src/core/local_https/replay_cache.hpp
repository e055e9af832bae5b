#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/base/uuid.hpp"
#include "core/local_https/locked_table.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <unordered_map>
#include <utility>

namespace quorvane::local_https {

// How long a presented message id stays refused, counted from its latest presentation.
inline constexpr std::chrono::seconds kReplayPeriod{300};

// The message ids of the last 300 seconds, process-wide (not per credential), on the monotonic
// clock. Entries leave by age only. Beside the map an arrival-ordered queue of (instant, id)
// lets each call drop exactly the entries that expired, so the cost of pruning follows what
// expired, never the size of the cache.
class ReplayCache {
public:
    enum class Outcome {
        Recorded,     // first presentation within the period
        Replayed,     // seen within the period; its instant is renewed
        Unavailable,  // the lock is broken
    };

    // Drops the entries 300 s old or older at `now`, then records `id` at `now`.
    Outcome record(const base::Uuid& id, std::chrono::steady_clock::time_point now);

    // Ids currently remembered (expired ones included until the next record()).
    std::size_t size();

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    void prune(TimePoint now);

    base::BreakableMutex mutex_;
    std::unordered_map<base::Uuid, TimePoint, KeyedUuidHash> last_seen_;
    // One element per presentation, oldest first. A renewed id leaves an older element behind;
    // that element only removes the id when it still holds the id's latest instant.
    std::deque<std::pair<TimePoint, base::Uuid>> arrivals_;
    TimePoint latest_{};
};

}  // namespace quorvane::local_https
