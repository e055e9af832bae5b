#include "core/schedules/cron_scan.hpp"

#include "core/base/unicode.hpp"
#include "core/schedules/files.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/schedules_rules.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::schedules {
namespace {

bool is_directory_path(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Sources {
    std::vector<Crontab> crontabs;
    // Links, and per-user crontabs named after no account or not in UTF-8, were passed over, and
    // the listing says that it does not show them.
    bool left_out = false;
};

// The crontabs of one directory: entries that are regular files and whose names do not begin
// with ".", in byte order of their names. A link is never followed: it is left out, and the
// listing says so. Entries that cannot be tested are skipped; a directory that cannot be opened
// fails the scan.
Result<> add_directory(const ScheduleSystem& system, std::string_view directory, bool user_column,
                       Sources& sources) {
    const auto physical = system.root().at(directory);
    if (!is_directory_path(physical)) return {};
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(physical.c_str()), &::closedir);
    if (!dir) return os_error(ScheduleErrorKind::Io);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return os_error(ScheduleErrorKind::Io);
            break;
        }
        std::string name = entry->d_name;
        if (name.starts_with('.')) continue;
        struct stat st {};
        if (::lstat((physical / name).c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            sources.left_out = true;
            continue;
        }
        if (S_ISREG(st.st_mode)) names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    for (auto& name : names) {
        Crontab crontab{.path = std::string(directory) + "/" + name,
                        .user_column = user_column,
                        .file_user = std::nullopt};
        if (!user_column) {
            // Cron runs it as the account it is named after: one named after no account is not
            // run, and a name that is not UTF-8 cannot be shown as the entries' user.
            if (!base::is_valid_utf8(name) || !system.has_account(name)) {
                sources.left_out = true;
                continue;
            }
            crontab.file_user = std::move(name);
        }
        sources.crontabs.push_back(std::move(crontab));
    }
    return {};
}

Result<Sources> cron_sources(const ScheduleSystem& system) {
    Sources sources;
    struct stat st {};
    if (::stat(system.root().at(kSystemCrontab).c_str(), &st) == 0) {
        sources.crontabs.push_back(
            {.path = std::string(kSystemCrontab), .user_column = true, .file_user = std::nullopt});
    }
    for (const auto& [directory, user_column] :
         {std::pair{kCronDirectory, true}, std::pair{kSpoolDirectory, false},
          std::pair{kSpoolCrontabsDirectory, false}}) {
        if (auto r = add_directory(system, directory, user_column, sources); !r) return r.error();
    }
    return sources;
}

}  // namespace

Result<CronScan> scan_cron_entries(ScheduleSystem& system) {
    auto sources = cron_sources(system);
    if (!sources) return sources.error();
    const auto& crontabs = sources->crontabs;
    CronScan scan;
    scan.truncated = sources->left_out;
    std::vector<CronEntry> found;
    for (std::size_t i = 0; i < crontabs.size(); ++i) {
        const auto& crontab = crontabs[i];
        auto text = read_crontab(system.root().at(crontab.path));
        if (!text) {
            // A link or a file that is not a regular one (found in its place since the walk, or
            // /etc/crontab itself) is not read: its entries are not listed and none can be edited,
            // and the other crontabs' are.
            if (text.error().kind() != ScheduleErrorKind::InvalidData) return text.error();
            scan.truncated = true;
            continue;
        }
        if (!*text) {
            // Too large to read: none of its entries is listed, and none can be edited.
            scan.truncated = true;
            continue;
        }
        found.clear();
        if (parse_crontab(crontab, **text, found)) scan.truncated = true;
        // An entry the task rule refuses is left out before the cap counts the entries.
        const auto left_out = validation::leave_out_invalid(
            found, [](const CronEntry& e) { return validation::validate_scheduled_task(e.task); });
        if (left_out.any()) scan.truncated = true;
        scan.entries.insert(scan.entries.end(), std::make_move_iterator(found.begin()),
                            std::make_move_iterator(found.end()));
        if (scan.entries.size() >= kMaxCronEntries) {
            // The files after this one are not read; they may hold entries the list lacks.
            scan.truncated =
                scan.truncated || scan.entries.size() > kMaxCronEntries || i + 1 < crontabs.size();
            scan.entries.resize(kMaxCronEntries);
            break;
        }
    }
    return scan;
}

Result<CronEntry> find_cron_entry(ScheduleSystem& system, std::string_view id) {
    auto scan = scan_cron_entries(system);
    if (!scan) return scan.error();
    for (auto& entry : scan->entries) {
        if (entry.task.id == id) return std::move(entry);
    }
    // Whatever the crontabs left unread hold: an id names an entry of the listing, or none.
    return ScheduleErrorKind::NotFound;
}

}  // namespace quorvane::schedules
