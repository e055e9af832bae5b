#include "core/validation/schedules_rules.hpp"

#include "core/validation/cron_schedule.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/shared_rules.hpp"
#include "core/validation/single_line_text.hpp"
#include "core/validation/string_set.hpp"

#include <optional>
#include <string>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMaxIdChars = 256;
constexpr std::size_t kMaxNameChars = 256;
constexpr std::size_t kMaxTaskDescriptionChars = 512;
constexpr std::size_t kMaxScheduleChars = 512;
constexpr std::size_t kMaxTaskCommandChars = 8'192;
constexpr std::size_t kMaxRunTimeChars = 256;
constexpr std::size_t kMaxSourceChars = 4'096;

Result<> check_optional_line(const std::optional<std::string>& text, FieldPath field,
                             std::size_t max_chars) {
    if (!text) return {};
    return check_single_line_text(*text, field, max_chars);
}

// Whether the members that the action needs are there (and, for create, the id is not).
bool has_action_parameters(const payloads::ScheduleControlPayload& c) {
    using payloads::ScheduleAction;
    const bool definition = c.name && c.schedule && c.command && c.kind && c.user;
    switch (c.action) {
    case ScheduleAction::Create: return definition && !c.id;
    case ScheduleAction::Update: return definition && c.id;
    case ScheduleAction::Enable:
    case ScheduleAction::Disable:
    case ScheduleAction::RunNow:
    case ScheduleAction::Delete: return c.id.has_value();
    }
    return false;
}

// Whether the change writes its schedule into a crontab: the other actions ignore it.
bool writes_cron_schedule(const payloads::ScheduleControlPayload& c) {
    const bool defines = c.action == payloads::ScheduleAction::Create ||
                         c.action == payloads::ScheduleAction::Update;
    return defines && c.kind == payloads::ScheduleKind::Cron && c.schedule.has_value();
}

}  // namespace

Result<> validate_scheduled_task(const payloads::ScheduledTaskPayload& task) {
    if (auto r = check_single_line_text(task.id, "schedules.task.id", kMaxIdChars); !r) return r;
    if (auto r = check_single_line_text(task.name, "schedules.task.name", kMaxNameChars); !r) {
        return r;
    }
    if (auto r = check_optional_line(task.description, "schedules.task.description",
                                     kMaxTaskDescriptionChars);
        !r) {
        return r;
    }
    if (auto r =
            check_single_line_text(task.schedule, "schedules.task.schedule", kMaxScheduleChars);
        !r) {
        return r;
    }
    if (auto r = check_optional_line(task.command, "schedules.task.command", kMaxTaskCommandChars);
        !r) {
        return r;
    }
    // The account that runs a listed task exists already: it may bear any name the account
    // databases hold.
    if (task.user) {
        if (auto r = check_listed_account_name(*task.user, "schedules.task.user"); !r) return r;
    }
    if (auto r = check_optional_line(task.next_run, "schedules.task.next_run", kMaxRunTimeChars);
        !r) {
        return r;
    }
    if (auto r = check_optional_line(task.last_run, "schedules.task.last_run", kMaxRunTimeChars);
        !r) {
        return r;
    }
    return check_single_line_text(task.source, "schedules.task.source", kMaxSourceChars);
}

Result<> validate_schedules_listing(std::span<const payloads::ScheduledTaskPayload> tasks) {
    if (tasks.size() > kMaxScheduledTasks) {
        return ValidationError::too_many_values("schedules.listing.tasks");
    }
    StringSet ids = alloc_string_set(tasks.size());
    for (const auto& task : tasks) {
        if (auto r = validate_scheduled_task(task); !r) return r;
        if (insert_unique_str(ids, task.id)) {
            return ValidationError::invalid_field("schedules.listing.tasks");
        }
    }
    return {};
}

LeftOut leave_out_invalid_tasks(std::vector<payloads::ScheduledTaskPayload>& tasks) {
    return leave_out_invalid(
        tasks, validate_scheduled_task,
        [](const payloads::ScheduledTaskPayload& task) -> const std::string& { return task.id; },
        "schedules.listing.tasks");
}

Result<> validate_schedule_control(const payloads::ScheduleControlPayload& control) {
    if (auto r = check_optional_line(control.id, "schedules.control.id", kMaxIdChars); !r) {
        return r;
    }
    if (auto r = check_optional_line(control.name, "schedules.control.name", kMaxNameChars); !r) {
        return r;
    }
    if (auto r = check_optional_line(control.description, "schedules.control.description",
                                     kMaxTaskDescriptionChars);
        !r) {
        return r;
    }
    // The definition texts report the task paths, the same as a listed task's check.
    if (auto r =
            check_optional_line(control.schedule, "schedules.task.schedule", kMaxScheduleChars);
        !r) {
        return r;
    }
    // A cron line that cron would skip must not be written and then listed as enabled.
    if (writes_cron_schedule(control) && !normalized_cron_schedule(*control.schedule)) {
        return ValidationError::invalid_field("schedules.task.schedule");
    }
    if (auto r =
            check_optional_line(control.command, "schedules.task.command", kMaxTaskCommandChars);
        !r) {
        return r;
    }
    if (control.user) {
        if (auto r = check_username(*control.user); !r) return r;
    }
    if (!has_action_parameters(control)) {
        return ValidationError::invalid_field("schedules.control.parameters");
    }
    return {};
}

}  // namespace quorvane::validation
