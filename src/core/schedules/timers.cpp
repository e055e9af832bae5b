#include "core/schedules/timers.hpp"

#include "core/base/unicode.hpp"
#include "core/schedules/commands.hpp"
#include "core/schedules/definition.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/schedules_rules.hpp"

#include <algorithm>
#include <optional>

namespace quorvane::schedules {
namespace {

constexpr std::size_t kMaxTimerNameBytes = 256;
constexpr std::size_t kManagedTimerIdBytes = 56;
constexpr std::size_t kManagedHexDigits = 32;
constexpr std::string_view kTimerSuffix = ".timer";
constexpr std::string_view kServiceSuffix = ".service";
// Where the agent writes its units; a managed timer's fragment lies here.
constexpr std::string_view kUnitPrefix = "/etc/systemd/system/";
constexpr std::size_t kMinManagedFragmentBytes = 20;

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first white-space separated word of the text, leading white space skipped.
std::string_view first_word(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto n = base::white_space_length_at(text, i);
        if (n == 0) break;
        i += n;
    }
    std::size_t end = i;
    while (end < text.size() && base::white_space_length_at(text, end) == 0) ++end;
    return text.substr(i, end - i);
}

const std::string* property(const PropertyBlock& block, std::string_view name) {
    const auto found = block.find(name);
    return found == block.end() ? nullptr : &found->second;
}

std::optional<std::string> non_empty(const std::string* value) {
    if (value == nullptr || value->empty()) return std::nullopt;
    return *value;
}

// A timestamp as printed, absent when the manager has none.
std::optional<std::string> timestamp(const std::string* value) {
    if (value == nullptr || value->empty() || *value == "n/a") return std::nullopt;
    return *value;
}

// The task of one block; nothing when its Id is not a listed timer name.
Result<std::optional<payloads::ScheduledTaskPayload>> block_task(const FileRoot& root,
                                                                 const PropertyBlock& block) {
    const std::string* id = property(block, "Id");
    if (id == nullptr || !is_listed_timer_name(*id)) return std::nullopt;
    const std::string* fragment = property(block, "FragmentPath");

    payloads::ScheduledTaskPayload task;
    task.id = *id;
    task.kind = payloads::ScheduleKind::SystemdTimer;
    task.source = fragment != nullptr ? *fragment : "unknown";
    task.managed = id->starts_with(kManagedTimerPrefix) && fragment != nullptr &&
                   fragment->size() >= kMinManagedFragmentBytes &&
                   fragment->starts_with(kUnitPrefix);
    std::optional<ManagedScheduleDefinition> definition;
    if (task.managed) {
        // A missing or damaged definition leaves the timer managed, with the derived values.
        if (auto hex = check_managed_timer_id(*id)) definition = read_definition(root, *hex);
    }
    if (definition) {
        task.name = std::move(definition->name);
        task.description = definition->description ? std::move(definition->description)
                                                   : non_empty(property(block, "Description"));
        task.schedule = std::move(definition->schedule);
        task.command = std::move(definition->command);
        task.user = std::move(definition->user);
    } else {
        task.name = id->substr(0, id->find(kTimerSuffix));
        task.description = non_empty(property(block, "Description"));
        if (auto calendar = non_empty(property(block, "TimersCalendar"))) {
            task.schedule = std::move(*calendar);
        } else if (auto monotonic = non_empty(property(block, "TimersMonotonic"))) {
            task.schedule = std::move(*monotonic);
        } else {
            task.schedule = "unknown";
        }
        if (const std::string* triggers = property(block, "Triggers")) {
            const auto unit = first_word(*triggers);
            if (unit.size() >= 8 && unit.ends_with(kServiceSuffix)) task.command = unit;
        }
    }
    const std::string* active = property(block, "ActiveState");
    const std::string* file_state = property(block, "UnitFileState");
    task.active = active != nullptr && *active == "active";
    task.enabled =
        file_state != nullptr && (*file_state == "enabled" || *file_state == "enabled-runtime");
    task.next_run = timestamp(property(block, "NextElapseUSecRealtime"));
    task.last_run = timestamp(property(block, "LastTriggerUSec"));
    return std::optional(std::move(task));
}

}  // namespace

bool is_listed_timer_name(std::string_view name) noexcept {
    if (name.size() > kMaxTimerNameBytes || !name.ends_with(kTimerSuffix) ||
        name.starts_with('.') || name.ends_with("@.timer")) {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == ':' || c == '@' || c == '\\' || c == '_';
    });
}

bool is_timer_unit_id(std::string_view id) noexcept {
    return id.size() <= kMaxTimerNameBytes && id.ends_with(kTimerSuffix) && !id.starts_with('-') &&
           id.find('/') == std::string_view::npos;
}

Result<std::string> check_managed_timer_id(std::string_view id) {
    if (id.size() != kManagedTimerIdBytes || !id.starts_with(kManagedTimerPrefix) ||
        !id.ends_with(kTimerSuffix)) {
        return ScheduleErrorKind::Forbidden;
    }
    const auto digits = id.substr(kManagedTimerPrefix.size(), kManagedHexDigits);
    if (!std::ranges::all_of(digits, is_hex_digit)) return ScheduleErrorKind::Forbidden;
    return std::string(digits);
}

TimerNames parse_timer_names(std::string_view output) {
    TimerNames found;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto feed = output.find('\n', start);
        const auto line = output.substr(
            start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        start = feed == std::string_view::npos ? output.size() : feed + 1;
        const auto word = first_word(line);
        if (!is_listed_timer_name(word)) continue;
        if (found.names.size() == kMaxTimerNames) {
            // One name more than one `show` takes: the listing lacks timers.
            found.truncated = true;
            break;
        }
        found.names.emplace_back(word);
    }
    std::ranges::sort(found.names);
    const auto repeated = std::ranges::unique(found.names);
    found.names.erase(repeated.begin(), repeated.end());
    return found;
}

Result<std::vector<PropertyBlock>> parse_property_blocks(std::string_view output) {
    std::vector<PropertyBlock> blocks;
    PropertyBlock block;
    std::size_t start = 0;
    bool last = false;
    // The lines of the output, then one empty line that closes the last block.
    while (!last) {
        std::string_view line;
        if (start < output.size()) {
            const auto feed = output.find('\n', start);
            line = output.substr(
                start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
            if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            start = feed == std::string_view::npos ? output.size() : feed + 1;
        } else {
            last = true;
        }
        if (line.empty()) {
            if (!block.empty()) blocks.push_back(std::exchange(block, {}));
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return ScheduleErrorKind::InvalidData;
        block.insert_or_assign(std::string(line.substr(0, equals)),
                               std::string(line.substr(equals + 1)));
    }
    return blocks;
}

Result<TimerListing> list_systemd_timers(ScheduleSystem& system) {
    auto files =
        run_command_output(system, command::Tool::Systemctl,
                           {"list-unit-files", "--type=timer", "--no-legend", "--no-pager"});
    if (!files) return files.error();
    auto names = parse_timer_names(*files);
    TimerListing listing{.timers = {}, .truncated = names.truncated};
    if (names.names.empty()) return listing;

    std::vector<std::string> args{"show", "--no-pager", "--all", std::string(kShowProperties)};
    args.insert(args.end(), std::make_move_iterator(names.names.begin()),
                std::make_move_iterator(names.names.end()));
    auto shown = run_command_output(system, command::Tool::Systemctl, std::move(args));
    if (!shown) return shown.error();
    auto blocks = parse_property_blocks(*shown);
    if (!blocks) return blocks.error();
    for (const auto& block : *blocks) {
        auto task = block_task(system.root(), block);
        if (!task) return task.error();
        if (*task) listing.timers.push_back(std::move(**task));
    }
    // A timer the task rule refuses is left out of the list, which then says it is not whole.
    if (validation::leave_out_invalid(listing.timers, validation::validate_scheduled_task).any()) {
        listing.truncated = true;
    }
    return listing;
}

std::vector<std::string> show_one_args(std::string_view id) {
    return {"show", "--no-pager", "--all", std::string(kShowProperties), "--", std::string(id)};
}

Result<std::optional<payloads::ScheduledTaskPayload>> find_systemd_timer(ScheduleSystem& system,
                                                                         std::string_view id) {
    if (!is_listed_timer_name(id)) return std::nullopt;
    auto shown = run_command_output(system, command::Tool::Systemctl, show_one_args(id));
    if (!shown) return shown.error();
    auto blocks = parse_property_blocks(*shown);
    if (!blocks) return blocks.error();
    for (const auto& block : *blocks) {
        // The manager shows a unit it has no file for as "not-found"; an alias shows the
        // unit's own Id, which is what the listing calls it.
        const std::string* shown_id = property(block, "Id");
        const std::string* load = property(block, "LoadState");
        if (shown_id == nullptr || *shown_id != id || (load != nullptr && *load == "not-found")) {
            continue;
        }
        return block_task(system.root(), block);
    }
    return std::nullopt;
}

}  // namespace quorvane::schedules
