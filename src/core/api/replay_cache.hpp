#pragma once

#include "core/api/locked_table.hpp"
#include "core/base/breakable_mutex.hpp"
#include "core/base/uuid.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace quorvane::api {

// How long a presented message id stays refused, counted from its latest presentation.
inline constexpr std::chrono::seconds kReplayPeriod{300};

// The message ids of the last 300 seconds, process-wide (not per credential), on the monotonic
// clock. Entries leave by age only.
//
// Every signed request adds an id, so the cache is kept small: an open-addressing table of
// (id, instant) slots of 20 bytes, and beside it a queue of (slot, instant) pairs of 8 bytes in the
// order of the latest presentations. The table is mapped pages of its own, so a table outgrown or
// shrunk goes back to the system at once instead of staying in a thread's heap. Pruning pops the
// queue's expired front, so its cost follows what expired; a pair whose slot has been renewed since
// is skipped. Instants are milliseconds of the monotonic clock, kept in 32 bits: every remembered
// instant lies within 300 s of the latest one (after a quiet period of 300 s or more the whole
// table has expired and is emptied), so their differences never wrap.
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
    // Slots of the table, for tests of its growth and shrinking.
    std::size_t capacity();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Tick = std::uint32_t;
    static constexpr Tick kEmpty = 0xFFFF'FFFF;
    static constexpr Tick kRemoved = 0xFFFF'FFFE;

    struct Slot {
        base::Uuid::Bytes id;
        Tick tick;  // kEmpty, kRemoved, or the instant of the latest presentation
    };
    struct Arrival {
        std::uint32_t slot;
        Tick tick;
    };
    // Whole pages from mmap, given back with munmap.
    template <typename T>
    struct MappedAllocator {
        using value_type = T;
        MappedAllocator() = default;
        template <typename U>
        MappedAllocator(MappedAllocator<U>) noexcept {}
        T* allocate(std::size_t n) { return static_cast<T*>(map_pages(n * sizeof(T))); }
        void deallocate(T* pages, std::size_t n) noexcept { unmap_pages(pages, n * sizeof(T)); }
        friend bool operator==(MappedAllocator, MappedAllocator) noexcept { return true; }
    };
    static void* map_pages(std::size_t bytes);
    static void unmap_pages(void* pages, std::size_t bytes) noexcept;
    using Slots = std::vector<Slot, MappedAllocator<Slot>>;

    Tick tick_of(TimePoint now) const noexcept;
    void prune(Tick now);
    std::size_t find(const base::Uuid& id) const noexcept;  // slots_.size() when absent
    std::size_t insert(const base::Uuid& id, Tick tick);
    void rebuild(std::size_t capacity);
    void clear();

    base::BreakableMutex mutex_;
    KeyedUuidHash hash_;
    Slots slots_;           // a power of two in size, or empty
    std::size_t live_ = 0;  // slots holding an id
    std::size_t used_ = 0;  // slots holding an id or a removal mark
    std::deque<Arrival> arrivals_;
    TimePoint origin_{};  // tick 0
    TimePoint latest_{};
    bool started_ = false;
};

}  // namespace quorvane::api
