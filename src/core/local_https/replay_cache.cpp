#include "core/local_https/replay_cache.hpp"

#include <algorithm>

namespace quorvane::local_https {

ReplayCache::Outcome ReplayCache::record(const base::Uuid& id, TimePoint now) {
    auto guard = mutex_.lock();
    if (!guard) return Outcome::Unavailable;
    // The queue stays ordered only if time never runs back; a monotonic clock never does, and an
    // injected one that did is held at its latest reading.
    now = std::max(now, latest_);
    latest_ = now;
    prune(now);
    arrivals_.emplace_back(now, id);
    const auto [entry, inserted] = last_seen_.try_emplace(id, now);
    if (inserted) return Outcome::Recorded;
    entry->second = now;
    return Outcome::Replayed;
}

std::size_t ReplayCache::size() {
    auto guard = mutex_.lock();
    return guard ? last_seen_.size() : 0;
}

void ReplayCache::prune(TimePoint now) {
    while (!arrivals_.empty() && now - arrivals_.front().first >= kReplayPeriod) {
        const auto& [instant, id] = arrivals_.front();
        const auto entry = last_seen_.find(id);
        if (entry != last_seen_.end() && entry->second <= instant) last_seen_.erase(entry);
        arrivals_.pop_front();
    }
}

}  // namespace quorvane::local_https
