#include "core/files/name_order.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <utility>

namespace quorvane::files {

std::string lower_case(std::string_view name) {
    auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

void sort_entries(std::vector<payloads::FileEntry>& entries) {
    // Keys are made once per entry, not once per comparison.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(lower_case(entries[i].name), i);
    const auto is_directory = [&](std::size_t i) {
        return entries[i].kind == payloads::FileEntryKind::Directory;
    };
    std::ranges::stable_sort(keys, [&](const auto& a, const auto& b) {
        const bool da = is_directory(a.second);
        const bool db = is_directory(b.second);
        if (da != db) return da;
        return a.first < b.first;
    });
    std::vector<payloads::FileEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

}  // namespace quorvane::files
