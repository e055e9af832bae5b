#include "core/base/unicode.hpp"
#include "core/base/uuid.hpp"
#include "core/schedules/commands.hpp"
#include "core/schedules/control.hpp"
#include "core/schedules/control_steps.hpp"
#include "core/schedules/cron_entry.hpp"
#include "core/schedules/cron_scan.hpp"
#include "core/schedules/files.hpp"
#include "core/validation/cron_schedule.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace quorvane::schedules {
namespace {

using command::Tool;
using payloads::ScheduleControlPayload;
using payloads::ScheduleKind;

constexpr std::string_view kCronIdPrefix = "cron:";
constexpr mode_t kManagedCronMode = 0644;

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string cron_line(std::string_view schedule, std::string_view user, std::string_view command) {
    return fmt::format("{} {} {}", schedule, user, command);
}

std::string disabled(std::string_view line) {
    return std::string(kDisabledMarker) + std::string(line);
}

// The schedule as the line is written: cron's own reading of it, fields joined by one space.
Result<std::string> cron_schedule(const std::optional<std::string>& schedule) {
    if (!schedule) return ScheduleErrorKind::Invalid;
    auto normalized = validation::normalized_cron_schedule(*schedule);
    if (!normalized) return ScheduleErrorKind::Invalid;
    return std::move(*normalized);
}

// The user column of a line to write must name an account, or cron skips the line.
Result<> check_user_column(ScheduleSystem& system, std::string_view user) {
    auto exists = account_exists(system, user);
    if (!exists) return exists.error();
    if (!*exists) return ScheduleErrorKind::Invalid;
    return {};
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

bool is_managed_entry(const CronEntry& entry) {
    return entry.task.managed;
}

// The entry `id` in the file's text as read now. The scan found it in this file; it is taken
// only where it still stands as listed: a "cron-sha256:" id digests the path, the line index and
// the content, and a "cron:" id names the line right below its marker.
Result<CronEntry> entry_in(const CronEntry& scanned, std::string_view id, std::string_view text) {
    const Crontab crontab{
        .path = scanned.path,
        .user_column = scanned.user_column,
        .file_user = scanned.user_column ? std::nullopt : scanned.task.user,
    };
    std::vector<CronEntry> entries;
    parse_crontab(crontab, text, entries);
    const auto found =
        std::ranges::find_if(entries, [id](const CronEntry& entry) { return entry.task.id == id; });
    if (found == entries.end()) return ScheduleErrorKind::NotFound;
    return std::move(*found);
}

// The edit itself, on one read of the file that the scan found the entry in: the entry is found
// again in that read and that read is changed, so an edit made by hand in between is never
// overwritten and never shifts the change onto another line. The caller holds the lock of cron
// edits.
Result<> rewrite_locked(ScheduleSystem& system, const CronEntry& scanned, std::string_view id,
                        const CronChange& change) {
    if (system.before_cron_read) system.before_cron_read();
    const auto path = system.root().at(scanned.path);
    auto text = read_crontab_text(path);
    if (!text) return text.error();
    auto entry = entry_in(scanned, id, *text);
    if (!entry) return entry.error();
    std::vector<std::string> lines;
    for (auto line : split_lines(*text)) lines.emplace_back(line);
    const std::size_t index = entry->line_index;

    const std::string_view t = base::trim_unicode_whitespace(lines[index]);
    const std::string body(t.starts_with(kDisabledMarker) ? t.substr(kDisabledMarker.size()) : t);
    const bool marker_above =
        index > 0 && is_managed_entry(*entry) &&
        base::trim_unicode_whitespace(lines[index - 1]).starts_with(kNameMarker);

    if (const auto* set = std::get_if<cron_change::SetEnabled>(&change)) {
        lines[index] = set->enabled ? body : disabled(body);
    } else if (const auto* update = std::get_if<cron_change::Update>(&change)) {
        lines[index] = update->enabled ? update->line : disabled(update->line);
        if (marker_above && update->name) {
            if (!id.starts_with(kCronIdPrefix)) return ScheduleErrorKind::Invalid;
            lines[index - 1] = std::string(kNameMarker) +
                               std::string(id.substr(kCronIdPrefix.size())) + " " + *update->name;
        }
    } else {
        const auto first = static_cast<std::ptrdiff_t>(marker_above ? index - 1 : index);
        lines.erase(lines.begin() + first, lines.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    }

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(ScheduleErrorKind::Io);
    return write_file_atomically(system, path, join_lines(lines), st.st_mode & 0777);
}

}  // namespace

std::string new_hex() {
    return uuid_simple_hex(base::Uuid::new_v4());
}

Result<> create_cron(ScheduleSystem& system, const ScheduleControlPayload& request) {
    auto schedule = cron_schedule(request.schedule);
    if (!schedule) return schedule.error();
    auto name = require(request.name);
    auto user = require(request.user);
    auto command = require(request.command);
    if (!name || !user || !command) return ScheduleErrorKind::Invalid;
    if (auto known = check_user_column(system, **user); !known) return known;
    const std::string hex = new_hex();

    auto guard = system.lock_cron_edits();
    auto lines = managed_cron_lines(system);
    if (!lines) return lines.error();
    lines->push_back(std::string(kNameMarker) + hex + " " + **name);
    const auto entry = cron_line(*schedule, **user, **command);
    lines->push_back(request.enabled ? entry : disabled(entry));
    return write_managed_cron_file(system, *lines);
}

Result<> update_cron(ScheduleSystem& system, const ScheduleControlPayload& request,
                     std::string_view id) {
    if (request.kind != ScheduleKind::Cron) return ScheduleErrorKind::Invalid;
    auto guard = system.lock_cron_edits();
    auto entry = find_cron_entry(system, id);
    if (!entry) return entry.error();
    auto schedule = cron_schedule(request.schedule);
    if (!schedule) return schedule.error();
    auto user = require(request.user);
    if (!user) return user.error();
    // A per-user crontab belongs to its user: the entry cannot move to another account.
    if (!entry->user_column && entry->task.user != **user) return ScheduleErrorKind::Forbidden;
    auto command = require(request.command);
    if (!command) return command.error();
    if (entry->user_column) {
        if (auto known = check_user_column(system, **user); !known) return known;
    }
    std::string line = entry->user_column ? cron_line(*schedule, **user, **command)
                                          : fmt::format("{} {}", *schedule, **command);
    return rewrite_locked(system, *entry, id,
                          cron_change::Update{std::move(line), request.name, request.enabled});
}

Result<> run_cron(ScheduleSystem& system, std::string_view id) {
    // Looked up without the edit lock: the run itself may take long.
    auto entry = find_cron_entry(system, id);
    if (!entry) return entry.error();
    if (!entry->task.user || !entry->task.command) return ScheduleErrorKind::Invalid;
    return run_task_now(system, Tool::Runuser,
                        {"-u", *entry->task.user, "--", "/bin/sh", "-lc", *entry->task.command});
}

Result<> check_cron_expression(std::string_view expression) {
    if (!validation::normalized_cron_schedule(expression)) return ScheduleErrorKind::Invalid;
    return {};
}

Result<> rewrite_cron_entry(ScheduleSystem& system, std::string_view id, const CronChange& change) {
    auto guard = system.lock_cron_edits();
    auto entry = find_cron_entry(system, id);
    if (!entry) return entry.error();
    return rewrite_locked(system, *entry, id, change);
}

Result<> write_managed_cron_file(ScheduleSystem& system, const std::vector<std::string>& lines) {
    return write_file_atomically(system, system.root().at(kManagedCronFile), join_lines(lines),
                                 kManagedCronMode);
}

}  // namespace quorvane::schedules
