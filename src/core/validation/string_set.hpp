#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace quorvane::validation {

// The two keys of a set's keyed hash, random per set so that a client cannot choose texts that
// all land in one bucket.
struct HashKeys {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

HashKeys new_hash_keys();

// SipHash-1-3 of the bytes under the set's keys.
class KeyedTextHash {
public:
    explicit KeyedTextHash(HashKeys keys = {}) noexcept : keys_(keys) {}
    std::size_t operator()(std::string_view text) const noexcept;

private:
    HashKeys keys_;
};

// The duplicate check of list rules: texts compared by exact bytes. It holds views, so it must not
// outlive the texts inserted into it (a rule keeps it for the length of one check).
using StringSet = std::unordered_set<std::string_view, KeyedTextHash>;

// A set with fresh keys, sized for a list of `expected` entries.
StringSet alloc_string_set(std::size_t expected);

// Inserts the text; returns true when the text was already present.
[[nodiscard]] bool insert_unique_str(StringSet& set, std::string_view text);

}  // namespace quorvane::validation
