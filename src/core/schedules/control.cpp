/*
 * Carries out one schedule request (create, update, enable, disable, run now or delete) on a
 * systemd timer or a cron entry, and answers with the task list read anew afterwards.
 * control_schedule validates the request and hands it to carry_out, which picks the timer or cron
 * branch by the kind for a create and by the id otherwise. A timer made here is four files that
 * share one hex id: script, definition, service unit and timer unit. An update rewrites them
 * through the create path, then settles the enabled state itself. Writing or removing the unit
 * files is followed by a daemon-reload.
 */
#include "core/schedules/control.hpp"

#include "core/schedules/commands.hpp"
#include "core/schedules/control_steps.hpp"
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

// The managed timer's script is run by its user: readable and runnable by all, written by root.
constexpr mode_t kScriptMode = 0755;
constexpr mode_t kDefinitionDirectoryMode = 0755;
// The timer's user needs no access to the definition: ExecStart names the script alone.
constexpr mode_t kDefinitionMode = 0600;
constexpr mode_t kUnitMode = 0644;

// Filled in order with title, user and script path. Type=oneshot makes `systemctl start` wait for
// the script to end, so a run at once can report its failure. There is no [Install] section, as
// the timer is what gets enabled.
constexpr std::string_view kServiceTemplate =
    "[Unit]\nDescription={}\n\n[Service]\nType=oneshot\nUser={}\nExecStart=/bin/sh {}\n";
// Filled in order with title, calendar expression and unit name without its suffix.
// Persistent=true makes up a run missed while the timer was inactive, and WantedBy is what
// `systemctl enable` acts on.
constexpr std::string_view kTimerTemplate =
    "[Unit]\nDescription={}\n\n[Timer]\nOnCalendar={}\nPersistent=true\nUnit={}.service\n\n"
    "[Install]\nWantedBy=timers.target\n";

Result<> status(ScheduleSystem& system, Tool tool, std::vector<std::string> args) {
    return run_command_status(system, tool, std::move(args), system.bounds().status);
}

Result<> daemon_reload(ScheduleSystem& system) {
    return status(system, Tool::Systemctl, {"daemon-reload"});
}

// Makes the directory and its missing ancestors, each one made here with `mode` whatever the
// umask, then gives the directory itself `mode`.
Result<> make_directory(const std::filesystem::path& directory, mode_t mode) {
    // For "/a/b" this tries "/", "/a" and "/a/b". An ancestor that already exists keeps its mode;
    // the chmod after the loop sets the last directory's mode even when it was there before.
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

// The timer as the system manager shows it alone; `missing` when there is none (or it is not
// the agent's, with `managed_only`).
Result<ScheduledTaskPayload> find_timer(ScheduleSystem& system, std::string_view id,
                                        bool managed_only, ScheduleErrorKind missing) {
    auto found = find_systemd_timer(system, id);
    if (!found) return found.error();
    // A failed lookup has already returned its own error; `missing` stands only for a lookup that
    // worked and found no suitable timer.
    if (!*found || (managed_only && !(*found)->managed)) return missing;
    return std::move(**found);
}

Result<> update_timer(ScheduleSystem& system, const ScheduleControlPayload& request,
                      std::string_view id) {
    // An absent kind also compares unequal, so it is refused too.
    if (request.kind != ScheduleKind::SystemdTimer) return ScheduleErrorKind::Invalid;
    auto hex = check_managed_timer_id(id);
    if (!hex) return hex.error();
    // Read before the files are rewritten: task->enabled is the old state that the request is
    // compared with below.
    auto task = find_timer(system, id, true, ScheduleErrorKind::Forbidden);
    if (!task) return task.error();
    // The same hex gives the same four paths, so the files are replaced in place. Passing false
    // leaves enabling to the steps below, which also cover disabling.
    if (auto created = create_systemd_timer(system, *hex, request, false); !created) {
        return created;
    }
    if (request.enabled != task->enabled) return set_task_enabled(system, id, request.enabled);
    // Still enabled: a restart makes the new schedule take effect.
    if (request.enabled) return status(system, Tool::Systemctl, {"restart", std::string(id)});
    return {};
}

Result<> run_timer(ScheduleSystem& system, std::string_view id) {
    auto task = find_timer(system, id, false, ScheduleErrorKind::NotFound);
    if (!task) return task.error();
    std::string unit;
    if (task->managed) {
        // Swaps the suffix: "backup.timer" gives "backup.service". The id must end in ".timer",
        // which carry_out tests before it calls this.
        unit =
            std::string(id.substr(0, id.size() - std::string_view(".timer").size())) + ".service";
    } else if (task->command) {
        // For a timer the agent did not make, the command field is taken as the name of the unit
        // to start.
        unit = *task->command;
    } else {
        return ScheduleErrorKind::InvalidData;
    }
    // The unit comes after "--", so that a name beginning with "-" stays a unit name.
    return run_task_now(system, Tool::Systemctl, {"start", "--", std::move(unit)});
}

Result<> delete_timer(ScheduleSystem& system, std::string_view id) {
    auto hex = check_managed_timer_id(id);
    if (!hex) return hex.error();
    auto task = find_timer(system, id, true, ScheduleErrorKind::Forbidden);
    if (!task) return task.error();
    // Also covers a timer that is active without being enabled. It is stopped while its unit file
    // still exists for systemctl to read.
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

// A timer id goes to systemctl only as a unit name.
Result<> check_timer_id(std::string_view id) {
    if (!is_timer_unit_id(id)) return ScheduleErrorKind::Invalid;
    return {};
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
    // An update goes by the managed prefix, the other actions by the ending. So "backup.timer",
    // without that prefix, goes to update_cron on an update but to delete_timer on a delete.
    const bool timer = request.action == ScheduleAction::Update
                           ? task_id.starts_with(kManagedTimerPrefix)
                           : names_timer(task_id);
    // set_task_enabled does not check a timer id itself, so enable and disable rely on this test.
    if (timer) {
        if (auto checked = check_timer_id(task_id); !checked) return checked;
    }
    switch (request.action) {
    case ScheduleAction::Create: return ScheduleErrorKind::Invalid;  // handled above
    case ScheduleAction::Update:
        if (timer) return update_timer(system, request, task_id);
        return update_cron(system, request, task_id);
    case ScheduleAction::Enable: return set_task_enabled(system, task_id, true);
    case ScheduleAction::Disable: return set_task_enabled(system, task_id, false);
    case ScheduleAction::RunNow:
        return names_timer(task_id) ? run_timer(system, task_id) : run_cron(system, task_id);
    case ScheduleAction::Delete:
        if (names_timer(task_id)) return delete_timer(system, task_id);
        return rewrite_cron_entry(system, task_id, cron_change::Delete{});
    }
    // Reached only by an action value outside the enumeration.
    return ScheduleErrorKind::Invalid;
}

}  // namespace

Result<payloads::ScheduleControlledPayload> control_schedule(
    ScheduleSystem& system, const payloads::ScheduleControlPayload& request) {
    if (auto checked = validation::validate_schedule_control(request); !checked) {
        return ScheduleError{ScheduleErrorKind::Validation, Cause::text(checked.error().message())};
    }
    if (auto done = carry_out(system, request); !done) return done.error();
    // The change already stands here, so an error from the listing does not mean that nothing was
    // done.
    auto listing = list_tasks(system);
    if (!listing) return listing.error();
    return payloads::ScheduleControlledPayload{request.action, std::move(*listing)};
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
    if (auto known = require_account(system, **user); !known) return known;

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
    // root.at decides only where a file is written; the service text keeps the plain script path.
    // The first failed write ends the loop, before any reload.
    for (const auto& file : files) {
        if (auto written = write_file_atomically(system, root.at(file.path), file.bytes, file.mode);
            !written) {
            return written;
        }
    }
    // Must come before the enable, so that the system manager knows the units just written.
    if (auto reloaded = daemon_reload(system); !reloaded) return reloaded;
    if (may_enable && request.enabled) {
        return status(system, Tool::Systemctl, {"enable", "--now", unit + ".timer"});
    }
    return {};
}

Result<> set_task_enabled(ScheduleSystem& system, std::string_view id, bool enabled) {
    if (names_timer(id)) {
        // With --now the timer is also started or stopped at once, not just from the next boot.
        return status(system, Tool::Systemctl,
                      {enabled ? "enable" : "disable", "--now", "--", std::string(id)});
    }
    return rewrite_cron_entry(system, id, cron_change::SetEnabled{enabled});
}

}  // namespace quorvane::schedules
