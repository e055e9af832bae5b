#include "core/api/relayed_body_record.hpp"

#include "core/api/relay_floor_file.hpp"
#include "core/base/json/codec.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace quorvane::api {
namespace {

using namespace std::chrono_literals;
using BodyOutcome = RelayedBodyRecord::Outcome;

const base::DateTime kBodySentAt = base::DateTime::from_unix(1'780'000'000, 250'000'000);
const auto kBodyInstant = std::chrono::steady_clock::time_point{} + 1000h;

base::DateTime body_wall(std::chrono::milliseconds from_sent_at) {
    const auto ms = kBodySentAt.unix_seconds() * 1000 +
                    kBodySentAt.subsecond_nanoseconds() / 1'000'000 + from_sent_at.count();
    return base::DateTime::from_unix(ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000);
}

// An id leaves only when both clocks say so; its floor, raised as it leaves, refuses it then.
TEST(RelayedBodyRecord, AnIdLeavesOnlyWhenBothClocksHavePassed) {
    const struct {
        const char* name;
        std::chrono::seconds steady;
        std::chrono::milliseconds wall;  // from the body's sent_at
        BodyOutcome again;
    } cases[] = {
        {"300 s on both clocks", 300s, 300s, BodyOutcome::AtOrBeforeFloor},
        {"300 s monotonic, 61.001 s past sent_at", 300s, 61'001ms, BodyOutcome::AtOrBeforeFloor},
        {"300 s monotonic, exactly 61 s past sent_at", 300s, 61s, BodyOutcome::Replayed},
        {"300 s monotonic, the wall clock set back 250 s", 300s, 50s, BodyOutcome::Replayed},
        {"299 s monotonic, an hour past sent_at", 299s, 3600s, BodyOutcome::Replayed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        RelayedBodyRecord record(dir.path());
        const RelayedBodyRecord::Body body{base::Uuid::new_v4(), base::Uuid::new_v4(), kBodySentAt};
        ASSERT_EQ(record.record(body, body_wall(1s), kBodyInstant).value(), BodyOutcome::Recorded);
        EXPECT_EQ(record.record(body, body_wall(c.wall), kBodyInstant + c.steady).value(), c.again);
    }
}

// Relayed requests are checked on the blocking pool, several at once: each id is served once,
// and the file keeps the latest sent_at of each credential.
TEST(RelayedBodyRecord, ParallelPresentationsServeEachIdOnceAndKeepTheLatestFloor) {
    test_support::TempDir dir;
    RelayedBodyRecord record(dir.path());
    const std::vector<base::Uuid> credentials{base::Uuid::new_v4(), base::Uuid::new_v4()};
    std::vector<RelayedBodyRecord::Body> bodies;
    for (int i = 0; i < 40; ++i) {
        bodies.push_back({credentials[static_cast<std::size_t>(i) % 2], base::Uuid::new_v4(),
                          body_wall(std::chrono::milliseconds(i))});
    }
    std::atomic<int> recorded{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread in another order, so that later and earlier bodies meet.
            for (std::size_t n = 0; n < bodies.size(); ++n) {
                const auto& body = bodies[t % 2 == 0 ? n : bodies.size() - 1 - n];
                const auto outcome = record.record(body, body_wall(1s), kBodyInstant);
                ASSERT_TRUE(outcome);
                (*outcome == BodyOutcome::Recorded ? recorded : refused)++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(recorded, 40);
    EXPECT_EQ(refused, 120);

    auto floors = decode_relay_floors(test_support::read_file(record.file()));
    ASSERT_TRUE(floors);
    ASSERT_EQ(floors->floors.size(), 2u);
    for (const RelayFloor& floor : floors->floors) {
        EXPECT_EQ(floor.sent_at,
                  floor.credential_id == credentials[0] ? body_wall(38ms) : body_wall(39ms));
    }
}

// The floor file: two slots written in turn, the newer whole one read.

const base::Uuid kCredential = base::Uuid::parse("6f1c2a4e-8b3d-4f5a-9c7e-1d2b3a4c5e6f").value();

// A file whose slot 0 holds `first` under sequence 1 and slot 1 `second` under sequence 2.
std::string two_slots(base::DateTime first, base::DateTime second) {
    const RelayFloor older[] = {{kCredential, first}};
    const RelayFloor newer[] = {{kCredential, second}};
    std::string file = encode_relay_floors_file(older, 1);
    const std::string slot = encode_relay_floor_slot(newer, 2);
    file.replace(kRelayFloorSlotBytes, slot.size(), slot);
    return file;
}

// What a file in the state directory makes of two bodies of the credential, one stamped at the
// floor it should read and one a millisecond later; and of the file after them.
TEST(RelayFloorFile, TheNewerWholeSlotIsTheFloor) {
    const auto t1 = body_wall(0ms);
    const auto t2 = body_wall(5s);
    const auto spoil = [](std::string file, std::size_t at) {
        file[at] = static_cast<char>(file[at] ^ 0x01);
        return file;
    };
    const std::string both = two_slots(t1, t2);
    const struct {
        const char* name;
        std::string file;
        std::optional<base::DateTime> floor;  // none: the file does not decode
    } cases[] = {
        {"both whole: the later sequence", both, t2},
        {"the later sequence in slot 0",
         [&] {
             const RelayFloor newer[] = {{kCredential, t2}};
             const RelayFloor older[] = {{kCredential, t1}};
             std::string file = encode_relay_floors_file(newer, 8);
             const std::string slot = encode_relay_floor_slot(older, 7);
             file.replace(kRelayFloorSlotBytes, slot.size(), slot);
             return file;
         }(),
         t2},
        // A write torn after its head: the floors behind it are the older ones.
        {"slot 1 torn in its floor",
         [&] {
             std::string file = both;
             const std::string older =
                 encode_relay_floor_slot(std::vector<RelayFloor>{{kCredential, t1}}, 1);
             file.replace(kRelayFloorSlotBytes + kRelayFloorHeadBytes + 16, 12,
                          older.substr(kRelayFloorHeadBytes + 16, 12));
             return file;
         }(),
         t1},
        {"slot 1's checksum spoilt", spoil(both, kRelayFloorSlotBytes + 20), t1},
        {"slot 1's sequence spoilt", spoil(both, kRelayFloorSlotBytes + 8), t1},
        {"slot 1 never written",
         encode_relay_floors_file(std::vector<RelayFloor>{{kCredential, t1}}, 1), t1},
        {"slot 0 spoilt, slot 1 whole", spoil(both, kRelayFloorHeadBytes + 3), t2},
        {"both slots spoilt", spoil(spoil(both, 20), kRelayFloorSlotBytes + 30), std::nullopt},
        {"both slots empty", std::string(kRelayFloorsFileBytes, '\0'), std::nullopt},
        {"a slot short", both.substr(0, kRelayFloorsFileBytes - 1), std::nullopt},
        // As earlier versions wrote it.
        {"a JSON array", json::write(std::vector<RelayFloor>{{kCredential, t2}}), t2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        RelayedBodyRecord record(dir.path());
        test_support::write_file(record.file(), c.file);
        ASSERT_EQ(::chmod(record.file().c_str(), 0600), 0);
        const RelayedBodyRecord::Body at{kCredential, base::Uuid::new_v4(), c.floor.value_or(t1)};
        const auto refused = record.record(at, body_wall(10s), kBodyInstant);
        if (!c.floor) {
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind(),
                      identity::CredentialStoreErrorKind::DecodeRelayFloors);
            EXPECT_EQ(test_support::read_file(record.file()), c.file);  // left as it is
            continue;
        }
        ASSERT_TRUE(refused) << refused.error().message();
        EXPECT_EQ(*refused, BodyOutcome::AtOrBeforeFloor);
        const auto later = base::DateTime::from_unix(c.floor->unix_seconds(),
                                                     c.floor->subsecond_nanoseconds() + 1'000'000);
        ASSERT_EQ(
            record.record({kCredential, base::Uuid::new_v4(), later}, body_wall(10s), kBodyInstant)
                .value(),
            BodyOutcome::Recorded);
        // The file is in slots now, and its newer slot holds the new floor alone.
        const std::string after = test_support::read_file(record.file());
        ASSERT_EQ(after.size(), kRelayFloorsFileBytes);
        auto read = decode_relay_floors(after);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->floors.size(), 1u);
        EXPECT_EQ(read->floors[0].sent_at, later);
    }
}

// Each write goes over the older slot and leaves the newer one as it was; a file gone or
// replaced meanwhile is made anew.
TEST(RelayFloorFile, WritesAlternateInPlaceAndAFileGoneIsMadeAnew) {
    test_support::TempDir dir;
    RelayedBodyRecord record(dir.path());
    const auto body = [](std::chrono::milliseconds at) {
        return RelayedBodyRecord::Body{kCredential, base::Uuid::new_v4(), body_wall(at)};
    };
    ASSERT_EQ(record.record(body(0ms), body_wall(1s), kBodyInstant).value(), BodyOutcome::Recorded);
    struct stat made {};
    ASSERT_EQ(::stat(record.file().c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
    EXPECT_EQ(static_cast<std::size_t>(made.st_size), kRelayFloorsFileBytes);
    // Every block the file needs is its own already.
    EXPECT_GE(static_cast<std::size_t>(made.st_blocks) * 512, kRelayFloorsFileBytes);

    std::string before = test_support::read_file(record.file());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(
            record.record(body(std::chrono::milliseconds(i)), body_wall(1s), kBodyInstant).value(),
            BodyOutcome::Recorded);
        const std::string after = test_support::read_file(record.file());
        const std::size_t written = static_cast<std::size_t>(i % 2);
        const auto slot = [](const std::string& file, std::size_t index) {
            return file.substr(index * kRelayFloorSlotBytes, kRelayFloorSlotBytes);
        };
        EXPECT_EQ(slot(after, 1 - written), slot(before, 1 - written)) << i;
        auto read = decode_relay_floors(after);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->slot, written);
        EXPECT_EQ(read->sequence, static_cast<std::uint64_t>(i + 1));
        struct stat now {};
        ASSERT_EQ(::stat(record.file().c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, made.st_ino);  // in place, not renamed over
        before = after;
    }

    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a file of another size" : "removed");
        std::filesystem::remove(record.file());
        if (replaced) test_support::write_file(record.file(), "[]");
        const auto next = body(std::chrono::milliseconds(replaced ? 20 : 10));
        ASSERT_EQ(record.record(next, body_wall(1s), kBodyInstant).value(), BodyOutcome::Recorded);
        auto read = decode_relay_floors(test_support::read_file(record.file()));
        ASSERT_TRUE(read);
        ASSERT_EQ(read->floors.size(), 1u);
        EXPECT_EQ(read->floors[0].sent_at, next.sent_at);
    }
    // No temporary file was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A floor that cannot be written at all (a read-only file system) is an error that says why,
// and the body is not recorded: it is served once the file takes floors again.
TEST(RelayFloorFile, AFileThatCannotBeWrittenRefusesTheBodyAndSaysWhy) {
    if (auto why = test_support::enter_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    test_support::TempDir dir;
    RelayedBodyRecord record(dir.path());
    ASSERT_EQ(record
                  .record({kCredential, base::Uuid::new_v4(), body_wall(0ms)}, body_wall(1s),
                          kBodyInstant)
                  .value(),
              BodyOutcome::Recorded);
    ASSERT_EQ(::mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr), 0);
    const test_support::UnmountAtEnd unmount{dir.path()};
    ASSERT_EQ(
        ::mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
        0);
    const RelayedBodyRecord::Body later{kCredential, base::Uuid::new_v4(), body_wall(1ms)};
    const auto refused = record.record(later, body_wall(1s), kBodyInstant);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), identity::CredentialStoreErrorKind::Write);
    EXPECT_EQ(refused.error().message(),
              "failed to write state file: Read-only file system (os error 30)");
    ASSERT_EQ(::umount2(dir.path().c_str(), 0), 0);
    EXPECT_EQ(record.record(later, body_wall(1s), kBodyInstant).value(), BodyOutcome::Recorded);
}

// An id that expired raises its credential's floor: set back within the window, its body is
// refused, while a body stamped after it is served.
TEST(RelayedBodyRecord, AnIdThatExpiredStaysRefusedWhateverTheWallClockDoes) {
    test_support::TempDir dir;
    RelayedBodyRecord record(dir.path());
    const RelayedBodyRecord::Body served{kCredential, base::Uuid::new_v4(), kBodySentAt};
    ASSERT_EQ(record.record(served, body_wall(1s), kBodyInstant).value(), BodyOutcome::Recorded);
    // 301 s on both clocks: it leaves at the next record, which a fresh body makes.
    const RelayedBodyRecord::Body fresh{kCredential, base::Uuid::new_v4(), body_wall(300s)};
    ASSERT_EQ(record.record(fresh, body_wall(301s), kBodyInstant + 301s).value(),
              BodyOutcome::Recorded);
    EXPECT_EQ(record.size(), 1u);
    // The wall clock set back 250 s: the served body is 51 s old by it.
    EXPECT_EQ(record.record(served, body_wall(51s), kBodyInstant + 302s).value(),
              BodyOutcome::AtOrBeforeFloor);
    const RelayedBodyRecord::Body after{kCredential, base::Uuid::new_v4(), body_wall(50s)};
    EXPECT_EQ(record.record(after, body_wall(51s), kBodyInstant + 302s).value(),
              BodyOutcome::Recorded);
}

}  // namespace
}  // namespace quorvane::api
