#include "core/schedules/cron_scan.hpp"

#include "core/base/unicode.hpp"
#include "core/schedules/files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

namespace quorvane::schedules {
namespace {

bool is_directory_path(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The crontabs of one directory: entries that are regular files (links followed) and whose
// names do not begin with ".", in byte order of their names. Entries that cannot be tested are
// left out; a directory that cannot be opened fails the scan.
Result<> add_directory(const FileRoot& root, std::string_view directory, bool user_column,
                       std::vector<Crontab>& crontabs) {
    const auto physical = root.at(directory);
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
        if (::stat((physical / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    for (auto& name : names) {
        Crontab crontab{.path = std::string(directory) + "/" + name,
                        .user_column = user_column,
                        .file_user = std::nullopt};
        if (!user_column && base::is_valid_utf8(name)) crontab.file_user = std::move(name);
        crontabs.push_back(std::move(crontab));
    }
    return {};
}

Result<std::vector<Crontab>> cron_sources(const FileRoot& root) {
    std::vector<Crontab> crontabs;
    struct stat st {};
    if (::stat(root.at(kSystemCrontab).c_str(), &st) == 0) {
        crontabs.push_back(
            {.path = std::string(kSystemCrontab), .user_column = true, .file_user = std::nullopt});
    }
    if (auto r = add_directory(root, kCronDirectory, true, crontabs); !r) return r.error();
    if (auto r = add_directory(root, kSpoolDirectory, false, crontabs); !r) return r.error();
    if (auto r = add_directory(root, kSpoolCrontabsDirectory, false, crontabs); !r) {
        return r.error();
    }
    return crontabs;
}

}  // namespace

Result<CronScan> scan_cron_entries(ScheduleSystem& system) {
    auto crontabs = cron_sources(system.root());
    if (!crontabs) return crontabs.error();
    CronScan scan;
    for (std::size_t i = 0; i < crontabs->size(); ++i) {
        const auto& crontab = (*crontabs)[i];
        auto text = read_regular_file(system.root().at(crontab.path), kMaxCrontabBytes);
        if (!text) return text.error();
        if (!base::is_valid_utf8(*text)) return os_error(ScheduleErrorKind::Io, EILSEQ);
        if (auto parsed = parse_crontab(crontab, *text, scan.entries); !parsed) {
            return parsed.error();
        }
        if (scan.entries.size() >= kMaxCronEntries) {
            // The files after this one are not read; they may hold entries the list lacks.
            scan.truncated = scan.entries.size() > kMaxCronEntries || i + 1 < crontabs->size();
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
    return ScheduleErrorKind::NotFound;
}

}  // namespace quorvane::schedules
