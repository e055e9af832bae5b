#pragma once

// The record of relayed POST bodies (`relay::check_relayed_body`) and the floor of each
// credential kept beside it in the state directory.
//
// The relay signs every request it hands the router anew, so the local API's replay cache never
// sees a relayed request twice; this record refuses a body relayed again instead. It must hold
// while any clock moves: a body id leaves only when both 300 s of monotonic time have passed
// since its latest presentation and the wall clock is more than 61 s past the body's `sent_at`
// (until then the 60 s window would still let the body in). A restart empties it, so each
// credential also has a floor in `relay-floors.json`: the latest `sent_at` served for it, made
// durable before the body is dispatched, in place within the file's own space
// (core/api/relay_floor_file.hpp), so that a full file system still takes it. A body stamped at
// or before the floor read at start was served before the restart, or could have been, and is
// refused; so is one stamped at or before a body that left the record in this run.

#include "core/api/locked_table.hpp"
#include "core/api/relay_floor_file.hpp"
#include "core/base/breakable_mutex.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/identity/credential_store_error.hpp"

#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::api {

// Ids the record holds at most; when full, the least recently presented one leaves.
inline constexpr std::size_t kRelayedBodyBound = 65'536;
// How long past its `sent_at`, by the wall clock, a body id is kept at least.
inline constexpr std::chrono::seconds kRelayedBodyWallHold{61};

class RelayedBodyRecord {
public:
    enum class Outcome {
        Recorded,         // a new body: served from now on
        Replayed,         // its id is held; its presentation is renewed
        AtOrBeforeFloor,  // stamped at or before its credential's floor
        Unavailable,      // the lock is broken
    };
    // An error when the floor file cannot be read, decoded or written.
    using Result = boost::system::result<Outcome, identity::CredentialStoreError>;

    struct Body {
        base::Uuid credential_id;
        base::Uuid message_id;
        base::DateTime sent_at;
    };

    // Floors in `state_directory`; at most `bound` ids (tests choose a small one).
    explicit RelayedBodyRecord(std::filesystem::path state_directory,
                               std::size_t bound = kRelayedBodyBound);
    RelayedBodyRecord(const RelayedBodyRecord&) = delete;
    RelayedBodyRecord& operator=(const RelayedBodyRecord&) = delete;

    // Under one lock: reads the floor file if it has not been read yet (an unreadable one is an
    // error, retried on the next call, and left as it is; one of the JSON form earlier versions
    // wrote is rewritten in slots), drops the expired ids, then refuses a held id or a body at
    // or before its credential's floor. Otherwise the body's sent_at becomes its credential's
    // floor in the file, synced, before the id is recorded; a failed write is an error and
    // records nothing.
    Result record(const Body& body, base::DateTime utc_now,
                  std::chrono::steady_clock::time_point now);

    // Ids held now (expired ones included until the next record()).
    std::size_t size();
    std::size_t bound() const noexcept { return bound_; }
    std::filesystem::path file() const { return state_directory_ / kRelayFloorsFileName; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // One held id: the map's node, linked to its neighbours in presentation order (a node keeps
    // its place in memory when the map grows, so the links stay good).
    struct Entry;
    using Node = std::pair<const base::Uuid, Entry>;
    struct Entry {
        base::DateTime sent_at;
        TimePoint latest;     // the latest presentation
        std::uint32_t floor;  // index into floors_
        Node* older = nullptr;
        Node* newer = nullptr;
    };
    struct Floor {
        base::Uuid credential_id;
        // Bodies stamped at or before this are refused: the file's floor at start, raised by
        // every id that left the record, expired or pushed out of a full one.
        std::optional<base::DateTime> refused_through;
        // What the file holds for the credential.
        std::optional<base::DateTime> written;
    };

    boost::system::result<void, identity::CredentialStoreError> load();
    boost::system::result<void, identity::CredentialStoreError> save();
    std::uint32_t floor_of(const base::Uuid& credential_id);
    void prune(base::DateTime utc_now, TimePoint now);
    void unlink(Node& node) noexcept;
    void append(Node& node) noexcept;
    void leave_oldest();

    std::filesystem::path state_directory_;
    std::size_t bound_;
    base::BreakableMutex mutex_;
    bool loaded_ = false;
    // The file's slot that holds the floors written last, and its sequence number; nothing
    // while no file in slots is known (none yet, or one of the JSON form).
    std::optional<std::size_t> slot_;
    std::uint64_t sequence_ = 0;
    std::vector<Floor> floors_;
    std::unordered_map<base::Uuid, Entry, KeyedUuidHash> entries_;
    Node* oldest_ = nullptr;  // least recently presented
    Node* newest_ = nullptr;
};

}  // namespace quorvane::api
