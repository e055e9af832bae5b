// Reading and writing speed of the JSON codec on a request-sized envelope: 64 KiB, the largest
// body the local API accepts, holding a file listing.
#include "core/base/json/codec.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace json = quorvane::json;
using quorvane::base::DateTime;
using quorvane::base::Uuid;

namespace {

// Fills one envelope with entries until another would pass the body limit, then times a typed
// read, a two-step read and a write of it under Google Benchmark. The json::Enum and json::Record
// specializations give the codec its names and member pointers for these types. Each benchmark
// calls make_envelope before its timed loop, so building the data is not measured, and works out
// its byte rate from the size of the JSON text.
enum class EntryKind { File, Directory, Symlink, Other };

struct Entry {
    std::string name;
    std::string path;
    EntryKind kind{};
    std::uint64_t size = 0;
    std::optional<DateTime> modified_at;
};

struct Listing {
    std::string path;
    std::optional<std::string> parent_path;
    std::vector<Entry> entries;
    bool truncated = false;
};

template <class P>
struct Envelope {
    std::uint32_t protocol_version = 1;
    Uuid message_id;
    DateTime sent_at;
    std::string kind;
    P payload;
};

}  // namespace

// The unnamed namespace is closed before this point because a specialization must stand in a scope
// that encloses the template's own namespace.
template <>
struct json::Enum<EntryKind> {
    static constexpr auto values = std::to_array<EnumName<EntryKind>>({
        {EntryKind::File, "file"},
        {EntryKind::Directory, "directory"},
        {EntryKind::Symlink, "symlink"},
        {EntryKind::Other, "other"},
    });
};
template <>
struct json::Record<Entry> {
    static constexpr std::string_view name = "FileEntry";
    static constexpr auto fields = std::make_tuple(
        field("name", &Entry::name), field("path", &Entry::path), field("kind", &Entry::kind),
        field("size", &Entry::size), field("modified_at", &Entry::modified_at));
};
template <>
struct json::Record<Listing> {
    static constexpr std::string_view name = "FilesListingPayload";
    static constexpr auto fields = std::make_tuple(
        field("path", &Listing::path), field("parent_path", &Listing::parent_path),
        field("entries", &Listing::entries), field("truncated", &Listing::truncated));
};
// One partial specialization covers both payload types used below: Listing, and json::RawValue for
// the two-step read.
template <class P>
struct json::Record<Envelope<P>> {
    static constexpr std::string_view name = "Envelope";
    static constexpr Repeated repeated = Repeated::AnyMember;
    static constexpr auto fields = std::make_tuple(
        field("protocol_version", &Envelope<P>::protocol_version),
        field("message_id", &Envelope<P>::message_id), field("sent_at", &Envelope<P>::sent_at),
        field("kind", &Envelope<P>::kind), field("payload", &Envelope<P>::payload));
};

namespace {

constexpr std::size_t kBodyLimit = 65536;

// Adds entries and writes the whole envelope again after each one, so the limit is checked against
// real output, escapes included. Entry 5, for example, is a Directory (5 % 4 = 1) of size 39595,
// with a modified_at because 5 % 3 is 2.
Envelope<Listing> make_envelope() {
    Envelope<Listing> e;
    e.message_id = Uuid::new_v4();
    e.sent_at = DateTime::from_unix(1'700'000'000, 123'000'000);
    e.kind = "files.listing";
    e.payload.path = "/var/lib/quorvane-linux-agent/some/directory";
    e.payload.parent_path = "/var/lib/quorvane-linux-agent/some";
    for (std::size_t i = 0;; ++i) {
        Entry entry;
        // The quotes must be escaped in JSON and each accented letter takes two UTF-8 bytes, so
        // names are not plain ASCII copies.
        entry.name = "entry-" + std::to_string(i) + "-\xc3\xa9t\xc3\xa9 \"quoted\".txt";
        entry.path = e.payload.path + "/" + entry.name;
        // Relies on EntryKind having exactly the values 0 to 3.
        entry.kind = static_cast<EntryKind>(i % 4);
        entry.size = i * 7919;
        // Entries 0, 3, 6 and so on keep an empty optional, so both states are measured.
        if (i % 3 != 0) entry.modified_at = DateTime::from_unix(1'600'000'000 + std::int64_t(i), 0);
        e.payload.entries.push_back(entry);
        // A body of exactly 65536 bytes is kept; the first entry to exceed that is removed again.
        if (json::write(e).size() > kBodyLimit) {
            e.payload.entries.pop_back();
            return e;
        }
    }
}

void BM_ReadEnvelope(benchmark::State& state) {
    const std::string body = json::write(make_envelope());
    for (auto _ : state) {
        auto envelope = json::read<Envelope<Listing>>(body);
        benchmark::DoNotOptimize(envelope);
        if (!envelope) state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ReadEnvelope);

// The way a route reads: the head with the payload kept as text, then the payload as the kind's
// record.
void BM_ReadEnvelopeThenPayload(benchmark::State& state) {
    const std::string body = json::write(make_envelope());
    for (auto _ : state) {
        auto head = json::read<Envelope<json::RawValue>>(body);
        if (!head) state.SkipWithError("read failed");
        auto payload = json::read<Listing>(head->payload);
        benchmark::DoNotOptimize(payload);
    }
    // The body counts once per iteration although its payload goes through two reads, which keeps
    // the rate comparable with BM_ReadEnvelope.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ReadEnvelopeThenPayload);

void BM_WriteEnvelope(benchmark::State& state) {
    const auto envelope = make_envelope();
    std::size_t size = 0;
    for (auto _ : state) {
        std::string body;
        // The body never exceeds kBodyLimit, so the string does not regrow while being written;
        // this one allocation per iteration is still timed.
        body.reserve(kBodyLimit);
        json::write_to(body, envelope);
        size = body.size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_WriteEnvelope);

}  // namespace
