/*
 * Checks how make_listing turns raw package records into a listing: sorted by name and
 * architecture, one record for each pair, then cut to the limit. Each case passes records out of
 * order or repeated and compares the result as flat strings, along with the truncated flag.
 */
#include "core/packages/listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::packages {
namespace {

using payloads::PackageRecordPayload;
using payloads::PackagesQueryKind;

PackageRecordPayload record(std::string name, std::string architecture, std::string version) {
    PackageRecordPayload r;
    r.name = std::move(name);
    r.architecture = std::move(architecture);
    r.installed_version = std::move(version);
    return r;
}

// Flattens each record to a string such as "zlib.i686-1". The version is included because it shows
// which record of a repeated pair was kept.
std::vector<std::string> keys(const payloads::PackagesListingPayload& listing) {
    std::vector<std::string> out;
    for (const auto& r : listing.packages) {
        out.push_back(r.name + "." + r.architecture + "-" + r.installed_version.value_or(""));
    }
    return out;
}

// Names are compared before architectures, not as joined text: "zlib" comes before "zlib-devel",
// although "zlib-devel.x86_64" would sort before "zlib.i686" because '-' is a lower byte than '.'.
TEST(MakeListing, SortsByteWiseDropsRepeatedPairsThenCuts) {
    const struct {
        const char* name;
        std::vector<PackageRecordPayload> records;
        std::uint64_t limit;
        std::vector<std::string> want;
        bool truncated;
    } cases[] = {
        {"capitals before lower case, a prefix first, then architecture",
         {record("zlib", "x86_64", "1"), record("Zlib", "noarch", "1"),
          record("zlib-devel", "x86_64", "1"), record("zlib", "i686", "1")},
         10,
         {"Zlib.noarch-1", "zlib.i686-1", "zlib.x86_64-1", "zlib-devel.x86_64-1"},
         false},
        {"the first of a repeated pair in output order stays",
         {record("kernel", "x86_64", "6.5"), record("bash", "x86_64", "5"),
          record("kernel", "x86_64", "6.1")},
         10,
         {"bash.x86_64-5", "kernel.x86_64-6.5"},
         false},
        {"limit 1 of 3",
         {record("c", "a", "1"), record("a", "a", "1"), record("b", "a", "1")},
         1,
         {"a.a-1"},
         true},
        {"exactly the limit is not truncated",
         {record("b", "a", "1"), record("a", "a", "1")},
         2,
         {"a.a-1", "b.a-1"},
         false},
        {"duplicates are dropped before the limit counts",
         {record("a", "a", "1"), record("a", "a", "2"), record("b", "a", "1")},
         2,
         {"a.a-1", "b.a-1"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listing = make_listing(c.records, PackagesQueryKind::Updates, c.limit);
        EXPECT_EQ(listing.manager, "dnf");
        EXPECT_EQ(listing.kind, PackagesQueryKind::Updates);
        EXPECT_EQ(keys(listing), c.want);
        // Counts what is left after repeats are dropped: three records with one repeat and a limit
        // of 2 leave two, so nothing was cut.
        EXPECT_EQ(listing.truncated, c.truncated);
    }
}

}  // namespace
}  // namespace quorvane::packages
