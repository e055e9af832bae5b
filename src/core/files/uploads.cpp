#include "core/files/uploads.hpp"

#include "core/files/operations.hpp"
#include "core/files/path_rule.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <string>

namespace quorvane::files {
namespace {

bool same_file(const struct stat& a, const struct stat& b) noexcept {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Whether an entry stands at `name`, and what it is when it does.
bool entry_status(int parent, const std::string& name, struct stat& status) {
    return ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Writes every byte at `offset`: a chunk sent again after a partial failure lands where the
// first attempt did.
Result<void> write_all_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) {
            return FileError{FileErrorKind::Io, Cause::text("failed to write whole buffer")};
        }
        data = data.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Result<void> sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return os_failure(errno);
    }
    return {};
}

// Changes the file's owner or bits by `change`; a change the file system cannot hold is let
// go, anything else fails.
template <class Change>
Result<bool> change_attribute(Change change) {
    if (change() == 0) return true;
    if (unsupported_by_file_system(errno)) return false;
    return os_failure(errno);
}

// The bits and, as root, the owner of the file the upload becomes: those of the file it
// replaces, else 0666 less the umask. The owner goes first, since a change of owner clears the
// set-id bits. An owner or bits the file system cannot hold stay as it gives them; set-id bits
// never come onto a file whose owner could not be carried over.
Result<void> take_attributes(const PendingUpload& upload, const struct stat* replaced,
                             mode_t umask) {
    const int fd = upload.file.get();
    if (replaced == nullptr) {
        auto changed = change_attribute([&] { return ::fchmod(fd, 0666 & ~umask); });
        if (!changed) return changed.error();
        return {};
    }
    mode_t bits = replaced->st_mode & 07777;
    if (::geteuid() == 0) {
        auto owned =
            change_attribute([&] { return ::fchown(fd, replaced->st_uid, replaced->st_gid); });
        if (!owned) return owned.error();
        if (!*owned) bits &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    }
    auto changed = change_attribute([&] { return ::fchmod(fd, bits); });
    if (!changed) return changed.error();
    return {};
}

// Renames the temporary file onto the target; without `overwrite` never over an entry that
// appeared meanwhile.
Result<void> put_in_place(const PendingUpload& upload) {
    const int dir = upload.parent.get();
    const char* from = upload.temporary_name.c_str();
    const char* to = upload.target_name.c_str();
    if (upload.overwrite) {
        if (::renameat(dir, from, dir, to) != 0) return os_failure(errno);
        return {};
    }
    return rename_without_replace(dir, from, dir, to);
}

}  // namespace

PendingUpload::~PendingUpload() {
    if (moved || !parent || temporary_name.empty()) return;
    // Only the file this upload made is removed, not whatever took its name meanwhile.
    struct stat named {};
    struct stat written_file {};
    if (file && ::fstat(file.get(), &written_file) == 0 &&
        ::fstatat(parent.get(), temporary_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        !same_file(named, written_file)) {
        return;
    }
    ::unlinkat(parent.get(), temporary_name.c_str(), 0);
}

UploadTable::UploadTable(Now now, mode_t umask) : now_(std::move(now)), umask_(umask & 0777) {}

mode_t UploadTable::process_umask() noexcept {
    try {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("Umask:")) {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            }
        }
    } catch (...) {
    }
    return 022;
}

bool UploadTable::holds_work(UploadClock::time_point now) {
    auto guard = mutex_.lock();
    if (!guard) return false;
    prune_uploads(map_, now);
    return !map_.empty();
}

std::size_t UploadTable::size() {
    auto guard = mutex_.lock();
    return guard ? map_.size() : 0;
}

bool unsupported_by_file_system(int error) noexcept {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

Result<void> rename_without_replace(int from_directory, const char* from, int to_directory,
                                    const char* to) {
    if (::renameat2(from_directory, from, to_directory, to, RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return FileErrorKind::AlreadyExists;
    if (errno != EINVAL) return os_failure(errno);
    // A file system without the flag: a hard link refuses an existing name just as well.
    if (::linkat(from_directory, from, to_directory, to, 0) == 0) {
        ::unlinkat(from_directory, from, 0);
        return {};
    }
    if (errno == EEXIST) return FileErrorKind::AlreadyExists;
    if (!unsupported_by_file_system(errno)) return os_failure(errno);
    struct stat existing {};
    if (::fstatat(to_directory, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return FileErrorKind::AlreadyExists;
    }
    if (errno != ENOENT) return os_failure(errno);
    if (::renameat(from_directory, from, to_directory, to) != 0) return os_failure(errno);
    return {};
}

void prune_uploads(UploadTable::Map& uploads, UploadClock::time_point now) {
    std::erase_if(uploads, [now](const auto& entry) {
        const auto idle = now - entry.second->last_activity;
        return std::chrono::duration_cast<std::chrono::seconds>(idle) >= kUploadIdleLimit;
    });
}

Result<base::Uuid> start_upload(UploadTable& table, const base::Uuid& owner, std::string_view path,
                                std::uint64_t expected_size, bool overwrite,
                                const Protection& protection) {
    if (auto r = check_path(path); !r) return r.error();
    if (is_protected_path(path)) return FileErrorKind::Protected;
    auto located = locate_entry(path, protection, true);
    if (!located) return located.error();
    struct stat target {};
    if (entry_status(located->parent.get(), located->name, target)) {
        if (!overwrite) return FileErrorKind::AlreadyExists;
        if (!S_ISREG(target.st_mode)) return FileErrorKind::NotRegularFile;
    }

    auto guard = table.mutex_.lock();
    if (!guard) return FileErrorKind::InternalState;
    prune_uploads(table.map_, table.now_());
    if (table.map_.size() >= kMaxPendingUploads) return FileErrorKind::Capacity;

    const auto id = base::Uuid::new_v4();
    auto upload = std::make_unique<PendingUpload>();
    upload->temporary_name = std::string(kTemporaryPrefix) + id.to_string();
    // Private until the finish gives it its final bits; never through a link, never an
    // existing file.
    upload->file = base::Fd(::openat(located->parent.get(), upload->temporary_name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!upload->file) {
        upload->temporary_name.clear();  // nothing of ours stands there
        return os_failure(errno);
    }
    upload->target_path = std::string(path);
    upload->parent = std::move(located->parent);
    upload->target_name = std::move(located->name);
    upload->last_activity = table.now_();
    upload->owner = owner;
    upload->expected_size = expected_size;
    upload->overwrite = overwrite;
    table.map_.insert_or_assign(id, std::move(upload));
    return id;
}

Result<std::uint64_t> write_upload_chunk(UploadTable& table, const base::Uuid& owner,
                                         const base::Uuid& upload_id, std::uint64_t offset,
                                         std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > kMaxChunkBytes) return FileErrorKind::InvalidChunk;
    auto guard = table.mutex_.lock();
    if (!guard) return FileErrorKind::InternalState;
    prune_uploads(table.map_, table.now_());
    const auto found = table.map_.find(upload_id);
    if (found == table.map_.end()) return FileErrorKind::NotFound;
    PendingUpload& upload = *found->second;
    if (upload.owner != owner) return FileErrorKind::OtherCredential;
    if (offset != upload.written) return FileErrorKind::InvalidOffset;
    if (saturating_add(offset, data.size()) > upload.expected_size) {
        return FileErrorKind::InvalidChunk;
    }
    if (auto r = write_all_at(upload.file.get(), data, offset); !r) return r.error();
    upload.written += data.size();
    upload.last_activity = table.now_();
    return upload.written;
}

Result<payloads::FilesWriteFinishedPayload> finish_upload(UploadTable& table,
                                                          const base::Uuid& owner,
                                                          const base::Uuid& upload_id) {
    auto guard = table.mutex_.lock();
    if (!guard) return FileErrorKind::InternalState;
    prune_uploads(table.map_, table.now_());
    const auto found = table.map_.find(upload_id);
    if (found == table.map_.end()) return FileErrorKind::NotFound;
    if (found->second->owner != owner) return FileErrorKind::OtherCredential;
    if (found->second->written != found->second->expected_size) return FileErrorKind::Incomplete;

    // Out of the table: from here every failure discards the upload with its temporary file.
    const std::unique_ptr<PendingUpload> upload = std::move(found->second);
    table.map_.erase(found);
    if (auto r = sync(upload->file.get()); !r) return r.error();

    // The temporary name must still hold the file that was written.
    struct stat written_file {};
    struct stat named {};
    if (::fstat(upload->file.get(), &written_file) != 0) return os_failure(errno);
    if (!entry_status(upload->parent.get(), upload->temporary_name, named)) {
        return os_failure(errno);
    }
    if (!same_file(named, written_file)) {
        return FileError{FileErrorKind::Io, Cause::text("temporary file was replaced")};
    }

    struct stat target {};
    const bool exists = entry_status(upload->parent.get(), upload->target_name, target);
    if (exists) {
        if (!upload->overwrite) return FileErrorKind::AlreadyExists;
        if (!S_ISREG(target.st_mode)) return FileErrorKind::NotRegularFile;
    }
    if (auto r = take_attributes(*upload, exists ? &target : nullptr, table.umask_); !r) {
        return r.error();
    }
    if (auto r = put_in_place(*upload); !r) return r.error();
    upload->moved = true;
    return payloads::FilesWriteFinishedPayload{upload->target_path, upload->expected_size};
}

}  // namespace quorvane::files
