#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/base/random.hpp"
#include "core/base/uuid.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace quorvane::api {

// A hash of UUID keys with a random key of its own, so that clients who choose ids cannot aim
// them at one bucket.
class KeyedUuidHash {
public:
    KeyedUuidHash() {
        std::array<std::uint8_t, 16> seed{};
        base::fill_random(seed);
        for (std::size_t i = 0; i < 8; ++i) {
            k0_ = (k0_ << 8) | seed[i];
            k1_ = (k1_ << 8) | seed[8 + i];
        }
    }
    std::size_t operator()(const base::Uuid& id) const noexcept {
        std::uint64_t h = k0_;
        for (auto b : id.bytes()) {
            h = (h ^ b) * 0x100000001b3ULL;
            h ^= h >> 29;
            h += k1_;
        }
        return static_cast<std::size_t>(h ^ (h >> 32));
    }

private:
    std::uint64_t k0_ = 0;
    std::uint64_t k1_ = 0;
};

// A map shared by every copy of the agent state, behind its own lock. A holder that left by an
// exception breaks the lock; the owner of the table then answers with its own error.
template <class Value>
class LockedTable {
public:
    using Map = std::unordered_map<base::Uuid, Value, KeyedUuidHash>;

    // Runs `f` on the map under the lock; nothing when the lock is broken.
    template <class F>
    auto with(F&& f) -> std::optional<std::invoke_result_t<F, Map&>>
    requires(!std::is_void_v<std::invoke_result_t<F, Map&>>) {
        auto guard = mutex_.lock();
        if (!guard) return std::nullopt;
        return std::forward<F>(f)(map_);
    }
    // For work without a result: false when the lock is broken.
    template <class F>
    bool with(F&& f) requires(std::is_void_v<std::invoke_result_t<F, Map&>>) {
        auto guard = mutex_.lock();
        if (!guard) return false;
        std::forward<F>(f)(map_);
        return true;
    }

private:
    base::BreakableMutex mutex_;
    Map map_;
};

}  // namespace quorvane::api
