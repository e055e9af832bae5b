#include "core/validation/cron_schedule.hpp"

#include "core/validation/character_classes.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace quorvane::validation {
namespace {

constexpr std::array<std::string_view, 8> kWords{"@reboot", "@yearly", "@annually", "@monthly",
                                                 "@weekly", "@daily",  "@midnight", "@hourly"};
constexpr std::array<std::string_view, 12> kMonthNames{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames{"sun", "mon", "tue", "wed",
                                                    "thu", "fri", "sat"};

struct FieldRule {
    unsigned first;
    unsigned last;
    std::span<const std::string_view> names;  // names[i] stands for first + i
};

constexpr std::array<FieldRule, 5> kFields{{
    {0, 59, {}},
    {0, 23, {}},
    {1, 31, {}},
    {1, 12, kMonthNames},
    {0, 7, kDayNames},
}};

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t';
}

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads a number of at most `limit` from the front of `text`; nothing when there is none or it
// is larger.
std::optional<unsigned> take_number(std::string_view& text, unsigned limit) {
    std::size_t i = 0;
    unsigned value = 0;
    while (i < text.size() && is_digit(text[i])) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > limit) return std::nullopt;
        ++i;
    }
    if (i == 0) return std::nullopt;
    text.remove_prefix(i);
    return value;
}

// A value of the field at the front of `text`: a number in its range, or one of its names.
std::optional<unsigned> take_value(std::string_view& text, const FieldRule& rule) {
    if (!text.empty() && is_digit(text.front())) {
        const auto value = take_number(text, rule.last);
        if (!value || *value < rule.first) return std::nullopt;
        return value;
    }
    std::size_t letters = 0;
    while (letters < text.size() && ((lower(text[letters]) >= 'a' && lower(text[letters]) <= 'z')))
        ++letters;
    if (letters != 3) return std::nullopt;
    for (std::size_t i = 0; i < rule.names.size(); ++i) {
        const auto name = rule.names[i];
        if (lower(text[0]) == name[0] && lower(text[1]) == name[1] && lower(text[2]) == name[2]) {
            text.remove_prefix(3);
            return rule.first == 1 ? static_cast<unsigned>(i + 1) : static_cast<unsigned>(i);
        }
    }
    return std::nullopt;
}

// One element of a list: "*" or a value or a range, a step after "*" or a range.
bool take_element(std::string_view& text, const FieldRule& rule) {
    bool may_step = true;
    if (text.starts_with('*')) {
        text.remove_prefix(1);
    } else {
        const auto low = take_value(text, rule);
        if (!low) return false;
        if (text.starts_with('-')) {
            text.remove_prefix(1);
            const auto high = take_value(text, rule);
            if (!high || *high < *low) return false;
        } else {
            may_step = false;
        }
    }
    if (text.starts_with('/')) {
        if (!may_step) return false;
        text.remove_prefix(1);
        const auto step = take_number(text, rule.last);
        if (!step || *step == 0) return false;
    }
    return true;
}

bool is_field(std::string_view text, const FieldRule& rule) {
    for (;;) {
        if (!take_element(text, rule)) return false;
        if (text.empty()) return true;
        if (!text.starts_with(',')) return false;
        text.remove_prefix(1);
    }
}

}  // namespace

std::optional<std::string> normalized_cron_schedule(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        fields.push_back(text.substr(start, i - start));
    }
    if (fields.size() == 1 && std::ranges::find(kWords, fields.front()) != kWords.end()) {
        return std::string(fields.front());
    }
    if (fields.size() != kFields.size()) return std::nullopt;
    std::string normalized;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (!is_field(fields[f], kFields[f])) return std::nullopt;
        if (f != 0) normalized += ' ';
        normalized += fields[f];
    }
    return normalized;
}

}  // namespace quorvane::validation
