#include "core/api/replay_cache.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace quorvane::api {
namespace {

constexpr std::size_t kMinimumCapacity = 64;
constexpr std::uint32_t kPeriodTicks =
    std::chrono::duration_cast<std::chrono::milliseconds>(kReplayPeriod).count();

}  // namespace

ReplayCache::Outcome ReplayCache::record(const base::Uuid& id, TimePoint now) {
    auto guard = mutex_.lock();
    if (!guard) return Outcome::Unavailable;
    // The queue stays ordered only if time never runs back; a monotonic clock never does, and an
    // injected one that did is held at its latest reading.
    now = std::max(now, latest_);
    if (!started_) {
        origin_ = now;
        started_ = true;
    } else if (now - latest_ >= kReplayPeriod) {
        clear();  // everything remembered has expired
    }
    latest_ = now;
    const Tick tick = tick_of(now);
    prune(tick);

    if (const std::size_t at = find(id); at != slots_.size()) {
        slots_[at].tick = tick;
        arrivals_.push_back({static_cast<std::uint32_t>(at), tick});
        return Outcome::Replayed;
    }
    if (slots_.empty() || (used_ + 1) * 8 > slots_.size() * 7) {
        // Grow when the ids fill half the table; otherwise removal marks are the crowd, and
        // rebuilding at the same size clears them.
        rebuild(std::max(kMinimumCapacity,
                         (live_ + 1) * 2 > slots_.size() ? slots_.size() * 2 : slots_.size()));
    }
    const std::size_t at = insert(id, tick);
    arrivals_.push_back({static_cast<std::uint32_t>(at), tick});
    return Outcome::Recorded;
}

std::size_t ReplayCache::size() {
    auto guard = mutex_.lock();
    return guard ? live_ : 0;
}

std::size_t ReplayCache::capacity() {
    auto guard = mutex_.lock();
    return guard ? slots_.size() : 0;
}

ReplayCache::Tick ReplayCache::tick_of(TimePoint now) const noexcept {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - origin_).count();
    // Modulo 2^32; the two marks are never an instant (a millisecond earlier instead, once every
    // 49 days).
    return std::min(static_cast<Tick>(static_cast<std::uint64_t>(ms)), Tick{kRemoved - 1});
}

void ReplayCache::prune(Tick now) {
    while (!arrivals_.empty()) {
        const Arrival front = arrivals_.front();
        Slot& slot = slots_[front.slot];
        if (slot.tick == front.tick) {
            if (static_cast<Tick>(now - front.tick) < kPeriodTicks) break;
            slot.tick = kRemoved;
            --live_;
        }
        // Otherwise the id was presented again later and a later pair stands for it.
        arrivals_.pop_front();
    }
    if (slots_.size() > kMinimumCapacity && live_ * 8 < slots_.size()) rebuild(slots_.size() / 2);
}

std::size_t ReplayCache::find(const base::Uuid& id) const noexcept {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash_(id) & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.tick == kEmpty) return slots_.size();
        if (slot.tick != kRemoved && slot.id == id.bytes()) return at;
    }
}

std::size_t ReplayCache::insert(const base::Uuid& id, Tick tick) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash_(id) & mask;
    while (slots_[at].tick != kEmpty && slots_[at].tick != kRemoved) at = (at + 1) & mask;
    if (slots_[at].tick == kEmpty) ++used_;
    slots_[at] = {id.bytes(), tick};
    ++live_;
    return at;
}

void* ReplayCache::map_pages(std::size_t bytes) {
    void* pages =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return pages;
}

void ReplayCache::unmap_pages(void* pages, std::size_t bytes) noexcept {
    ::munmap(pages, bytes);
}

void ReplayCache::rebuild(std::size_t capacity) {
    Slots old(capacity, Slot{{}, kEmpty});
    old.swap(slots_);
    std::vector<std::uint32_t, MappedAllocator<std::uint32_t>> moved(old.size());
    live_ = 0;
    used_ = 0;
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (old[i].tick == kEmpty || old[i].tick == kRemoved) continue;
        moved[i] = static_cast<std::uint32_t>(insert(base::Uuid(old[i].id), old[i].tick));
    }
    // The pairs of renewed or removed slots go, the others follow their slot, in place.
    std::erase_if(arrivals_, [&](const Arrival& a) { return old[a.slot].tick != a.tick; });
    for (Arrival& a : arrivals_) a.slot = moved[a.slot];
}

void ReplayCache::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    arrivals_.clear();
    live_ = 0;
    used_ = 0;
}

}  // namespace quorvane::api
