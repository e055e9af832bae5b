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

// The managed cron file's bytes: the header line alone when there is no such file. Any other
// failure of its test is `Io`, so entries behind a file that cannot be read are never dropped;
// a file too large to read is `InvalidData`.
Result<std::string> managed_cron_text(ScheduleSystem& system) {
    const auto path = system.root().at(kManagedCronFile);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::string(kManagedCronHeader) + "\n";
        return os_error(ScheduleErrorKind::Io);
    }
    auto text = read_crontab(path);
    if (!text) return text.error();
    if (!*text) return ScheduleErrorKind::InvalidData;
    return std::move(**text);
}

// The command as its line is to hold it; `Invalid` when cron cannot run it as given.
Result<std::string> line_command(const std::string& command) {
    auto text = cron_line_command(command);
    if (!text) return ScheduleErrorKind::Invalid;
    return std::move(*text);
}

// One line of a crontab's bytes: where it begins, where its text ends, where the next begins.
struct LineSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
};

std::vector<LineSpan> line_spans(std::string_view text) {
    std::vector<LineSpan> spans;
    for (const auto line : split_lines(text)) {
        const auto begin = static_cast<std::size_t>(line.data() - text.data());
        if (!spans.empty()) spans.back().next = begin;
        spans.push_back({.begin = begin, .end = begin + line.size(), .next = text.size()});
    }
    return spans;
}

// The change of one line: its new text, or nothing when it goes with its line break.
struct LineEdit {
    std::size_t index = 0;
    std::optional<std::string> text;
};

// The text with these lines changed and every other byte as it was. A changed line keeps its
// line break (a last line without one gains a line feed, which cron needs to read it).
std::string edited_text(std::string_view text, const std::vector<LineSpan>& spans,
                        const std::vector<LineEdit>& edits) {
    std::string out;
    out.reserve(text.size() + 256);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto& span = spans[i];
        const auto edit =
            std::ranges::find_if(edits, [i](const LineEdit& e) { return e.index == i; });
        if (edit == edits.end()) {
            out += text.substr(span.begin, span.next - span.begin);
        } else if (edit->text) {
            out += *edit->text;
            const auto line_break = text.substr(span.end, span.next - span.end);
            out += line_break.empty() ? std::string_view("\n") : line_break;
        }
    }
    return out;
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
    static_cast<void>(parse_crontab(crontab, text, entries));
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
    auto read = read_crontab(path);
    if (!read) return read.error();
    if (!*read) return ScheduleErrorKind::InvalidData;
    const std::string_view text = **read;
    auto entry = entry_in(scanned, id, text);
    if (!entry) return entry.error();
    const auto spans = line_spans(text);
    const std::size_t index = entry->line_index;
    const auto line = [&](std::size_t i) {
        return text.substr(spans[i].begin, spans[i].end - spans[i].begin);
    };

    // The entry's line is UTF-8, or the parse would have left it out.
    const std::string_view t = base::trim_unicode_whitespace(line(index));
    const std::string body(t.starts_with(kDisabledMarker) ? t.substr(kDisabledMarker.size()) : t);
    const bool marker_above =
        index > 0 && is_managed_entry(*entry) &&
        base::trim_unicode_whitespace(line(index - 1)).starts_with(kNameMarker);

    std::vector<LineEdit> edits;
    if (const auto* set = std::get_if<cron_change::SetEnabled>(&change)) {
        edits.push_back({index, set->enabled ? body : disabled(body)});
    } else if (const auto* update = std::get_if<cron_change::Update>(&change)) {
        edits.push_back({index, update->enabled ? update->line : disabled(update->line)});
        if (marker_above && update->name) {
            if (!id.starts_with(kCronIdPrefix)) return ScheduleErrorKind::Invalid;
            edits.push_back({index - 1, std::string(kNameMarker) +
                                            std::string(id.substr(kCronIdPrefix.size())) + " " +
                                            *update->name});
        }
    } else {
        edits.push_back({index, std::nullopt});
        if (marker_above) edits.push_back({index - 1, std::nullopt});
    }

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_error(ScheduleErrorKind::Io);
    return write_file_atomically(system, path, edited_text(text, spans, edits), st.st_mode & 0777);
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
    auto written = line_command(**command);
    if (!written) return written.error();
    if (auto known = require_account(system, **user); !known) return known;
    const std::string hex = new_hex();

    auto guard = system.lock_cron_edits();
    auto text = managed_cron_text(system);
    if (!text) return text.error();
    if (!text->empty() && !text->ends_with('\n')) *text += '\n';
    const auto entry = cron_line(*schedule, **user, *written);
    *text += std::string(kNameMarker) + hex + " " + **name + "\n";
    *text += (request.enabled ? entry : disabled(entry)) + "\n";
    return write_managed_cron_file(system, *text);
}

Result<> update_cron(ScheduleSystem& system, const ScheduleControlPayload& request,
                     std::string_view id) {
    if (request.kind != ScheduleKind::Cron) return ScheduleErrorKind::Invalid;
    auto guard = system.lock_cron_edits();
    auto entry = find_cron_entry(system, id);
    if (!entry) return entry.error();
    // Its listed command is not the one cron runs: written back, it would change what runs.
    if (entry->splits_input) return ScheduleErrorKind::Invalid;
    auto schedule = cron_schedule(request.schedule);
    if (!schedule) return schedule.error();
    auto user = require(request.user);
    if (!user) return user.error();
    // A per-user crontab belongs to its user: the entry cannot move to another account.
    if (!entry->user_column && entry->task.user != **user) return ScheduleErrorKind::Forbidden;
    auto command = require(request.command);
    if (!command) return command.error();
    auto written = line_command(**command);
    if (!written) return written.error();
    if (entry->user_column) {
        if (auto known = require_account(system, **user); !known) return known;
    }
    std::string line = entry->user_column ? cron_line(*schedule, **user, *written)
                                          : fmt::format("{} {}", *schedule, *written);
    return rewrite_locked(system, *entry, id,
                          cron_change::Update{std::move(line), request.name, request.enabled});
}

Result<> run_cron(ScheduleSystem& system, std::string_view id) {
    // Looked up without the edit lock: the run itself may take long.
    auto entry = find_cron_entry(system, id);
    if (!entry) return entry.error();
    if (!entry->task.user || !entry->task.command || entry->splits_input) {
        return ScheduleErrorKind::Invalid;
    }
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

Result<> write_managed_cron_file(ScheduleSystem& system, std::string_view text) {
    return write_file_atomically(system, system.root().at(kManagedCronFile), text,
                                 kManagedCronMode);
}

}  // namespace quorvane::schedules
