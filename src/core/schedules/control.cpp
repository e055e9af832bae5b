#include "core/schedules/control.hpp"

#include "core/base/unicode.hpp"
#include "core/schedules/commands.hpp"
#include "core/schedules/cron_entry.hpp"
#include "core/schedules/cron_scan.hpp"
#include "core/schedules/definition.hpp"
#include "core/schedules/files.hpp"
#include "core/schedules/listing.hpp"
#include "core/schedules/timers.hpp"
#include "core/validation/schedules_rules.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace quorvane::schedules {
namespace {

using command::Tool;
using payloads::ScheduleAction;
using payloads::ScheduleControlPayload;
using payloads::ScheduledTaskPayload;
using payloads::ScheduleKind;

constexpr std::string_view kCronIdPrefix = "cron:";
// The managed timer's script is run by its user: readable and runnable by all, written by root.
constexpr mode_t kScriptMode = 0755;
constexpr mode_t kDefinitionDirectoryMode = 0755;
constexpr mode_t kDefinitionMode = 0600;
constexpr mode_t kUnitMode = 0644;
constexpr mode_t kManagedCronMode = 0644;

constexpr std::string_view kServiceTemplate =
    "[Unit]\nDescription={}\n\n[Service]\nType=oneshot\nUser={}\nExecStart=/bin/sh {}\n";
constexpr std::string_view kTimerTemplate =
    "[Unit]\nDescription={}\n\n[Timer]\nOnCalendar={}\nPersistent=true\nUnit={}.service\n\n"
    "[Install]\nWantedBy=timers.target\n";

template <class T>
Result<const T*> require(const std::optional<T>& member) {
    if (!member) return ScheduleErrorKind::Invalid;
    return &*member;
}

Result<> status(ScheduleSystem& system, Tool tool, std::vector<std::string> args) {
    return run_command_status(system, tool, std::move(args), system.bounds().status);
}

Result<> daemon_reload(ScheduleSystem& system) {
    return status(system, Tool::Systemctl, {"daemon-reload"});
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Makes the directory and its missing ancestors, each one made here with `mode` whatever the
// umask, then gives the directory itself `mode`.
Result<> make_directory(const std::filesystem::path& directory, mode_t mode) {
    std::filesystem::path walked;
    for (const auto& part : directory) {
        walked /= part;
        if (::mkdir(walked.c_str(), mode) == 0) {
            if (::chmod(walked.c_str(), mode) != 0) return os_error(ScheduleErrorKind::Io);
        } else if (errno != EEXIST) {
            return os_error(ScheduleErrorKind::Io);
        }
    }
    if (::chmod(directory.c_str(), mode) != 0) return os_error(ScheduleErrorKind::Io);
    return {};
}

Result<ScheduledTaskPayload> find_timer(ScheduleSystem& system, std::string_view id,
                                        bool managed_only, ScheduleErrorKind missing) {
    auto timers = list_systemd_timers(system);
    if (!timers) return timers.error();
    for (auto& task : timers->timers) {
        if (task.id == id && (task.managed || !managed_only)) return std::move(task);
    }
    return missing;
}

// The digits of a new schedule: from a fresh random UUID.
std::string new_hex() {
    return uuid_simple_hex(base::Uuid::new_v4());
}

std::string cron_line(std::string_view schedule, std::string_view user, std::string_view command) {
    return fmt::format("{} {} {}", schedule, user, command);
}

std::string disabled(std::string_view line) {
    return std::string(kDisabledMarker) + std::string(line);
}

// The managed cron file's lines: the header alone when there is no such file. Any other failure
// of its test is `Io`, so entries behind a file that cannot be read are never dropped.
Result<std::vector<std::string>> managed_cron_lines(ScheduleSystem& system) {
    const auto path = system.root().at(kManagedCronFile);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::vector<std::string>{std::string(kManagedCronHeader)};
        return os_error(ScheduleErrorKind::Io);
    }
    return read_file_lines(path);
}

Result<> create_cron(ScheduleSystem& system, const ScheduleControlPayload& request) {
    auto schedule = require(request.schedule);
    if (!schedule) return schedule.error();
    if (auto checked = check_cron_expression(**schedule); !checked) return checked;
    auto name = require(request.name);
    auto user = require(request.user);
    auto command = require(request.command);
    if (!name || !user || !command) return ScheduleErrorKind::Invalid;
    const std::string hex = new_hex();

    auto guard = system.lock_cron_edits();
    auto lines = managed_cron_lines(system);
    if (!lines) return lines.error();
    lines->push_back(std::string(kNameMarker) + hex + " " + **name);
    const auto entry = cron_line(**schedule, **user, **command);
    lines->push_back(request.enabled ? entry : disabled(entry));
    return write_managed_cron_file(system, *lines);
}

bool is_managed_entry(const CronEntry& entry) {
    return entry.task.managed;
}

// The edit itself; the caller holds the lock of cron edits.
Result<> rewrite_locked(ScheduleSystem& system, std::string_view id, const CronChange& change) {
    auto entry = find_cron_entry(system, id);
    if (!entry) return entry.error();
    const auto path = system.root().at(entry->path);
    auto lines = read_file_lines(path);
    if (!lines) return lines.error();
    const std::size_t index = entry->line_index;
    if (index >= lines->size()) return ScheduleErrorKind::NotFound;

    const std::string_view t = base::trim_unicode_whitespace((*lines)[index]);
    const std::string body(t.starts_with(kDisabledMarker) ? t.substr(kDisabledMarker.size()) : t);
    const bool marker_above =
        index > 0 && is_managed_entry(*entry) &&
        base::trim_unicode_whitespace((*lines)[index - 1]).starts_with(kNameMarker);

    if (const auto* set = std::get_if<cron_change::SetEnabled>(&change)) {
        (*lines)[index] = set->enabled ? body : disabled(body);
    } else if (const auto* update = std::get_if<cron_change::Update>(&change)) {
        (*lines)[index] = update->enabled ? update->line : disabled(update->line);
        if (marker_above && update->name) {
            if (!id.starts_with(kCronIdPrefix)) return ScheduleErrorKind::Invalid;
            (*lines)[index - 1] = std::string(kNameMarker) +
                                  std::string(id.substr(kCronIdPrefix.size())) + " " +
                                  *update->name;
        }
    } else {
        const auto first = static_cast<std::ptrdiff_t>(marker_above ? index - 1 : index);
        lines->erase(lines->begin() + first,
                     lines->begin() + static_cast<std::ptrdiff_t>(index) + 1);
    }

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(ScheduleErrorKind::Io);
    return write_file_atomically(system, path, join_lines(*lines), st.st_mode & 0777);
}

Result<> update_timer(ScheduleSystem& system, const ScheduleControlPayload& request,
                      std::string_view id) {
    if (request.kind != ScheduleKind::SystemdTimer) return ScheduleErrorKind::Invalid;
    auto hex = check_managed_timer_id(id);
    if (!hex) return hex.error();
    auto task = find_timer(system, id, true, ScheduleErrorKind::Forbidden);
    if (!task) return task.error();
    if (auto created = create_systemd_timer(system, *hex, request, false); !created) {
        return created;
    }
    if (request.enabled != task->enabled) return set_task_enabled(system, id, request.enabled);
    // Still enabled: a restart makes the new schedule take effect.
    if (request.enabled) return status(system, Tool::Systemctl, {"restart", std::string(id)});
    return {};
}

Result<> update_cron(ScheduleSystem& system, const ScheduleControlPayload& request,
                     std::string_view id) {
    if (request.kind != ScheduleKind::Cron) return ScheduleErrorKind::Invalid;
    auto guard = system.lock_cron_edits();
    auto entry = find_cron_entry(system, id);
    if (!entry) return entry.error();
    auto schedule = require(request.schedule);
    if (!schedule) return schedule.error();
    if (auto checked = check_cron_expression(**schedule); !checked) return checked;
    auto user = require(request.user);
    if (!user) return user.error();
    // A per-user crontab belongs to its user: the entry cannot move to another account.
    if (!entry->user_column && entry->task.user != **user) return ScheduleErrorKind::Forbidden;
    auto command = require(request.command);
    if (!command) return command.error();
    std::string line = entry->user_column ? cron_line(**schedule, **user, **command)
                                          : fmt::format("{} {}", **schedule, **command);
    return rewrite_locked(system, id,
                          cron_change::Update{std::move(line), request.name, request.enabled});
}

Result<> run_timer(ScheduleSystem& system, std::string_view id) {
    auto task = find_timer(system, id, false, ScheduleErrorKind::NotFound);
    if (!task) return task.error();
    std::string unit;
    if (task->managed) {
        unit =
            std::string(id.substr(0, id.size() - std::string_view(".timer").size())) + ".service";
    } else if (task->command) {
        unit = *task->command;
    } else {
        return ScheduleErrorKind::InvalidData;
    }
    // The unit comes after "--", so that a name beginning with "-" stays a unit name.
    return run_command_status(system, Tool::Systemctl, {"start", "--", std::move(unit)},
                              system.bounds().run_now);
}

Result<> run_cron(ScheduleSystem& system, std::string_view id) {
    // Looked up without the edit lock: the run itself may take long.
    auto entry = find_cron_entry(system, id);
    if (!entry) return entry.error();
    if (!entry->task.user || !entry->task.command) return ScheduleErrorKind::Invalid;
    return run_command_status(
        system, Tool::Runuser,
        {"-u", *entry->task.user, "--", "/bin/sh", "-lc", *entry->task.command},
        system.bounds().run_now);
}

Result<> delete_timer(ScheduleSystem& system, std::string_view id) {
    auto hex = check_managed_timer_id(id);
    if (!hex) return hex.error();
    auto task = find_timer(system, id, true, ScheduleErrorKind::Forbidden);
    if (!task) return task.error();
    if (task->active || task->enabled) {
        if (auto stopped = status(system, Tool::Systemctl, {"disable", "--now", std::string(id)});
            !stopped) {
            return stopped;
        }
    }
    const std::array files{unit_path(*hex, ".timer"), unit_path(*hex, ".service"),
                           script_path(*hex), definition_path(*hex)};
    for (const auto& file : files) {
        if (auto removed = remove_regular_file(system.root().at(file)); !removed) return removed;
    }
    return daemon_reload(system);
}

bool names_timer(std::string_view id) {
    return id.ends_with(".timer");
}

Result<> carry_out(ScheduleSystem& system, const ScheduleControlPayload& request) {
    if (request.action == ScheduleAction::Create) {
        if (!request.kind) return ScheduleErrorKind::Invalid;
        if (*request.kind == ScheduleKind::SystemdTimer) {
            return create_systemd_timer(system, new_hex(), request, true);
        }
        return create_cron(system, request);
    }
    auto id = require(request.id);
    if (!id) return id.error();
    const std::string_view task_id = **id;
    switch (request.action) {
    case ScheduleAction::Create: return ScheduleErrorKind::Invalid;  // handled above
    case ScheduleAction::Update:
        if (task_id.starts_with(kManagedTimerPrefix)) return update_timer(system, request, task_id);
        return update_cron(system, request, task_id);
    case ScheduleAction::Enable: return set_task_enabled(system, task_id, true);
    case ScheduleAction::Disable: return set_task_enabled(system, task_id, false);
    case ScheduleAction::RunNow:
        return names_timer(task_id) ? run_timer(system, task_id) : run_cron(system, task_id);
    case ScheduleAction::Delete:
        if (names_timer(task_id)) return delete_timer(system, task_id);
        return rewrite_cron_entry(system, task_id, cron_change::Delete{});
    }
    return ScheduleErrorKind::Invalid;
}

}  // namespace

Result<payloads::ScheduleControlledPayload> control_schedule(
    ScheduleSystem& system, const payloads::ScheduleControlPayload& request) {
    if (auto checked = validation::validate_schedule_control(request); !checked) {
        return ScheduleError{ScheduleErrorKind::Validation, Cause::text(checked.error().message())};
    }
    if (auto done = carry_out(system, request); !done) return done.error();
    auto listing = list_tasks(system);
    if (!listing) return listing.error();
    return payloads::ScheduleControlledPayload{request.action, std::move(*listing)};
}

Result<> check_cron_expression(std::string_view expression) {
    static constexpr std::array<std::string_view, 8> kWords{
        "@reboot", "@hourly", "@daily", "@weekly", "@monthly", "@yearly", "@annually", "@midnight"};
    if (std::ranges::find(kWords, expression) != kWords.end()) return {};
    std::size_t fields = 0;
    std::size_t i = 0;
    bool in_field = false;
    while (i < expression.size()) {
        if (const auto n = base::white_space_length_at(expression, i); n != 0) {
            in_field = false;
            i += n;
            continue;
        }
        const char c = expression[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '#' || c == '*' || c == ',' ||
                             c == '-' || c == '/' || c == '?';
        if (!allowed) return ScheduleErrorKind::Invalid;
        if (!in_field) ++fields;
        in_field = true;
        ++i;
    }
    if (fields != 5) return ScheduleErrorKind::Invalid;
    return {};
}

std::string uuid_simple_hex(const base::Uuid& uuid) {
    std::string text = uuid.to_string();
    std::erase(text, '-');
    return text;
}

Result<> create_systemd_timer(ScheduleSystem& system, std::string_view hex,
                              const payloads::ScheduleControlPayload& request, bool may_enable) {
    auto schedule = require(request.schedule);
    if (!schedule) return schedule.error();
    // The system manager's own parser decides what a calendar expression is.
    if (!status(system, Tool::SystemdAnalyze, {"calendar", "--", **schedule})) {
        return ScheduleErrorKind::Invalid;
    }
    auto name = require(request.name);
    if (!name) return name.error();
    auto command = require(request.command);
    if (!command) return command.error();
    auto user = require(request.user);
    if (!user) return user.error();

    const FileRoot& root = system.root();
    if (auto made = make_directory(root.at(kDefinitionDirectory), kDefinitionDirectoryMode);
        !made) {
        return made;
    }
    const std::string unit = std::string(kManagedTimerPrefix) + std::string(hex);
    const std::string& title = request.description ? *request.description : **name;
    const std::string script = script_path(hex);
    const ManagedScheduleDefinition definition{**name, request.description, **schedule, **command,
                                               **user};
    const struct {
        std::string path;
        std::string bytes;
        mode_t mode;
    } files[] = {
        {script, "#!/bin/sh\n" + **command + "\n", kScriptMode},
        {definition_path(hex), encode_definition(definition), kDefinitionMode},
        {unit_path(hex, ".service"),
         fmt::format(fmt::runtime(kServiceTemplate), title, **user, script), kUnitMode},
        {unit_path(hex, ".timer"),
         fmt::format(fmt::runtime(kTimerTemplate), title, **schedule, unit), kUnitMode},
    };
    for (const auto& file : files) {
        if (auto written = write_file_atomically(system, root.at(file.path), file.bytes, file.mode);
            !written) {
            return written;
        }
    }
    if (auto reloaded = daemon_reload(system); !reloaded) return reloaded;
    if (may_enable && request.enabled) {
        return status(system, Tool::Systemctl, {"enable", "--now", unit + ".timer"});
    }
    return {};
}

Result<> set_task_enabled(ScheduleSystem& system, std::string_view id, bool enabled) {
    if (names_timer(id)) {
        return status(system, Tool::Systemctl,
                      {enabled ? "enable" : "disable", "--now", "--", std::string(id)});
    }
    return rewrite_cron_entry(system, id, cron_change::SetEnabled{enabled});
}

Result<> rewrite_cron_entry(ScheduleSystem& system, std::string_view id, const CronChange& change) {
    auto guard = system.lock_cron_edits();
    return rewrite_locked(system, id, change);
}

Result<> write_managed_cron_file(ScheduleSystem& system, const std::vector<std::string>& lines) {
    return write_file_atomically(system, system.root().at(kManagedCronFile), join_lines(lines),
                                 kManagedCronMode);
}

}  // namespace quorvane::schedules
