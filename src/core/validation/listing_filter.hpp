#pragma once

// Listings built from the machine's own state show what they can: one odd record (a unit with
// a control character in its description, an account name the system allows and requests do
// not) must not fail a whole area. A record that breaks its record rule, or repeats the key of a
// record kept before it, is left out here, before the listing is sorted, limited and fitted, and
// the listing says that something is missing (`truncated` where the payload has it). Requests
// never pass through here: their rules refuse the whole request.

#include "core/validation/string_set.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorvane::validation {

// What a listing left out: how many records, and the field path of the first of them, which is
// all a log line may name (never a value).
struct LeftOut {
    std::size_t count = 0;
    std::string_view field;

    bool any() const noexcept { return count > 0; }
    void note(std::string_view failed_field) noexcept {
        if (count++ == 0) field = failed_field;
    }
    LeftOut& operator+=(const LeftOut& other) noexcept {
        if (count == 0) field = other.field;
        count += other.count;
        return *this;
    }
};

// Removes every record that `rule` refuses; the others keep their order.
template <class Record, class Rule>
LeftOut leave_out_invalid(std::vector<Record>& records, const Rule& rule) {
    LeftOut left_out;
    std::erase_if(records, [&](const Record& record) {
        auto checked = rule(record);
        if (checked) return false;
        left_out.note(checked.error().field());
        return true;
    });
    return left_out;
}

// As above, and a record whose `key` (a text) equals that of a record kept before it is left out
// too, reported as `repeated`. Keys are copied: the removal moves the records they came from.
template <class Record, class Rule, class Key>
LeftOut leave_out_invalid(std::vector<Record>& records, const Rule& rule, const Key& key,
                          FieldPath repeated) {
    LeftOut left_out;
    std::unordered_set<std::string, KeyedTextHash> seen(records.size(),
                                                        KeyedTextHash(new_hash_keys()));
    std::erase_if(records, [&](const Record& record) {
        if (auto checked = rule(record); !checked) {
            left_out.note(checked.error().field());
            return true;
        }
        if (!seen.insert(std::string(key(record))).second) {
            left_out.note(repeated.text());
            return true;
        }
        return false;
    });
    return left_out;
}

}  // namespace quorvane::validation
