#include "core/api/relayed_body_record.hpp"

#include "core/api/replay_cache.hpp"
#include "core/identity/state_file.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace quorvane::api {
namespace {

using identity::CredentialStoreError;
using identity::CredentialStoreErrorKind;

base::DateTime plus(const base::DateTime& time, std::chrono::seconds by) {
    return base::DateTime::from_unix(time.unix_seconds() + by.count(),
                                     time.subsecond_nanoseconds());
}

}  // namespace

RelayedBodyRecord::RelayedBodyRecord(std::filesystem::path state_directory, std::size_t bound)
    : state_directory_(std::move(state_directory)), bound_(std::max<std::size_t>(bound, 1)) {}

RelayedBodyRecord::Result RelayedBodyRecord::record(const Body& body, base::DateTime utc_now,
                                                    TimePoint now) {
    auto guard = mutex_.lock();
    if (!guard) return Outcome::Unavailable;
    if (!loaded_) {
        if (auto loaded = load(); !loaded) return loaded.error();
    }
    prune(utc_now, now);

    if (const auto held = entries_.find(body.message_id); held != entries_.end()) {
        held->second.latest = std::max(held->second.latest, now);
        unlink(*held);
        append(*held);
        return Outcome::Replayed;
    }
    const std::uint32_t at = floor_of(body.credential_id);
    Floor& floor = floors_[at];
    if (floor.refused_through && body.sent_at <= *floor.refused_through) {
        return Outcome::AtOrBeforeFloor;
    }
    if (!floor.written || *floor.written < body.sent_at) {
        const auto previous = std::exchange(floor.written, body.sent_at);
        if (auto saved = save(); !saved) {
            floor.written = previous;
            return saved.error();
        }
    }
    if (entries_.size() >= bound_) leave_oldest();
    const auto made = entries_.emplace(body.message_id, Entry{body.sent_at, now, at});
    append(*made.first);
    return Outcome::Recorded;
}

std::size_t RelayedBodyRecord::size() {
    auto guard = mutex_.lock();
    return guard ? entries_.size() : 0;
}

boost::system::result<void, CredentialStoreError> RelayedBodyRecord::load() {
    const std::filesystem::path path = file();
    auto bytes = identity::read_state_file(path, kMaxRelayFloorsFileBytes);
    if (!bytes) {
        // Only a file that is not there is no floor; any other failure must not read as none.
        const auto os = bytes.error().os_error();
        if (bytes.error().kind() == CredentialStoreErrorKind::ReadMetadata && os &&
            *os == std::errc::no_such_file_or_directory) {
            loaded_ = true;
            return {};
        }
        return bytes.error();
    }
    auto stored = decode_relay_floors(*bytes);
    if (!stored) return stored.error();
    for (const RelayFloor& entry : stored->floors) {
        Floor& floor = floors_[floor_of(entry.credential_id)];
        if (!floor.written || *floor.written < entry.sent_at) {
            floor.written = entry.sent_at;
            floor.refused_through = entry.sent_at;
        }
    }
    slot_ = stored->slot;
    sequence_ = stored->sequence;
    // A file of the JSON form is rewritten in slots now, while nothing new rides on it: until
    // then a write would need new space.
    if (!slot_) {
        if (auto saved = save(); !saved) return saved.error();
    }
    loaded_ = true;
    return {};
}

boost::system::result<void, CredentialStoreError> RelayedBodyRecord::save() {
    std::vector<RelayFloor> entries;
    for (const Floor& floor : floors_) {
        if (floor.written) entries.push_back({floor.credential_id, *floor.written});
    }
    if (entries.size() > kMaxRelayFloors) {
        // The credentials served longest ago give way; a revoked one is among them soon.
        std::ranges::nth_element(
            entries, entries.begin() + kMaxRelayFloors,
            [](const RelayFloor& a, const RelayFloor& b) { return a.sent_at > b.sent_at; });
        entries.resize(kMaxRelayFloors);
    }
    const std::uint64_t sequence = sequence_ + 1;
    if (slot_) {
        // Over the older slot, so that a torn write leaves the newer one whole.
        const std::size_t next = 1 - *slot_;
        auto written = identity::overwrite_state_file(file(), kRelayFloorsFileBytes,
                                                      next * kRelayFloorSlotBytes,
                                                      encode_relay_floor_slot(entries, sequence));
        if (!written) return written.error();
        if (*written) {
            slot_ = next;
            sequence_ = sequence;
            return {};
        }
        // Gone, or replaced by another file since: made anew from what is held here.
    }
    auto made = identity::write_state_file_for_overwrites(
        file(), encode_relay_floors_file(entries, sequence));
    if (!made) return made.error();
    slot_ = 0;
    sequence_ = sequence;
    return {};
}

std::uint32_t RelayedBodyRecord::floor_of(const base::Uuid& credential_id) {
    const auto found = std::ranges::find(floors_, credential_id, &Floor::credential_id);
    if (found != floors_.end()) return static_cast<std::uint32_t>(found - floors_.begin());
    floors_.push_back({credential_id, std::nullopt, std::nullopt});
    return static_cast<std::uint32_t>(floors_.size() - 1);
}

void RelayedBodyRecord::prune(base::DateTime utc_now, TimePoint now) {
    // In the order of presentation; an id that must stay (the wall clock was set back) keeps
    // the ones behind it too, until it leaves or the bound pushes it out.
    while (oldest_ != nullptr) {
        const Entry& oldest = oldest_->second;
        if (now - oldest.latest < kReplayPeriod) return;
        if (utc_now <= plus(oldest.sent_at, kRelayedBodyWallHold)) return;
        leave_oldest();
    }
}

void RelayedBodyRecord::unlink(Node& node) noexcept {
    Entry& entry = node.second;
    (entry.older != nullptr ? entry.older->second.newer : oldest_) = entry.newer;
    (entry.newer != nullptr ? entry.newer->second.older : newest_) = entry.older;
    entry.older = entry.newer = nullptr;
}

void RelayedBodyRecord::append(Node& node) noexcept {
    node.second.older = newest_;
    node.second.newer = nullptr;
    (newest_ != nullptr ? newest_->second.newer : oldest_) = &node;
    newest_ = &node;
}

void RelayedBodyRecord::leave_oldest() {
    Node& oldest = *oldest_;
    // Nothing the record held becomes servable again in this run, whatever the wall clock does
    // next: its credential's floor covers it from now on. An id that expired refuses no fresh
    // body so: it leaves only once the wall clock is more than 61 s past its sent_at, and the
    // 60 s window then lets in only bodies stamped later than that. Only a wall clock set back
    // brings its sent_at within the window again, and a body stamped at or before it then is
    // one the record could have held. (An id pushed out of a full record can be younger; that
    // refusal is the price of the bound.)
    Floor& floor = floors_[oldest.second.floor];
    if (!floor.refused_through || *floor.refused_through < oldest.second.sent_at) {
        floor.refused_through = oldest.second.sent_at;
    }
    unlink(oldest);
    const base::Uuid id = oldest.first;
    entries_.erase(id);
}

}  // namespace quorvane::api
