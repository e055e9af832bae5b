#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/pairing/key_schedule.hpp"
#include "core/payloads/pairing_records.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::pairing {

// One open pairing, from its start until its confirmation takes it out or the next start
// empties the table. The pairing key wipes itself when the record goes.
struct PendingPairing {
    payloads::PairingStartPayload start_payload;
    payloads::PairingChallengePayload challenge_payload;
    std::vector<std::string> accepted_capabilities;
    Bytes32 transcript_hash{};
    Secret32 pairing_key;
    base::DateTime expires_at;
};

// The pending pairings of the daemon, shared by every request. A start empties it and stores
// its own record, so it holds at most one after any start.
class PendingPairingTable {
public:
    using Map = std::unordered_map<base::Uuid, PendingPairing>;

    // Runs `f` on the map under the lock; false when the lock is poisoned.
    template <class F>
    bool with(F&& f) {
        auto guard = mutex_.lock();
        if (!guard) return false;
        std::forward<F>(f)(map_);
        return true;
    }

    // Poisons the lock, as a holder that left by an exception would (tests of that path).
    void poison_for_test() {
        try {
            auto guard = mutex_.lock();
            throw 0;
        } catch (int) {
        }
    }

private:
    base::BreakableMutex mutex_;
    Map map_;
};

void clear_pending(PendingPairingTable::Map& table);
std::optional<PendingPairing> insert_pending(PendingPairingTable::Map& table,
                                             const base::Uuid& pairing_id, PendingPairing pending);

}  // namespace quorvane::pairing
