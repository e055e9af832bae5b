#pragma once

#include "core/base/breakable_mutex.hpp"
#include "core/base/fd.hpp"
#include "core/base/uuid.hpp"
#include "core/files/file_error.hpp"
#include "core/files/protection.hpp"
#include "core/payloads/files_records.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::files {

using UploadClock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxPendingUploads = 4;
inline constexpr std::chrono::seconds kUploadIdleLimit{600};
inline constexpr std::string_view kTemporaryPrefix = ".quorvane-upload-";

// One open upload. The target's directory stays open from the start, so the temporary file and
// the final rename stay in the directory that was checked, whatever is renamed meanwhile.
// Destroying the record discards it: its temporary file goes, when the name still holds it.
struct PendingUpload {
    PendingUpload() = default;
    PendingUpload(const PendingUpload&) = delete;
    PendingUpload& operator=(const PendingUpload&) = delete;
    ~PendingUpload();

    std::string target_path;     // the caller's text
    base::Fd parent;             // the target's directory
    std::string target_name;     // the last component, in `parent`
    std::string temporary_name;  // ".quorvane-upload-<id>", in `parent`
    UploadClock::time_point last_activity;
    base::Uuid owner;
    std::uint64_t expected_size = 0;
    std::uint64_t written = 0;
    base::Fd file;  // the temporary file, open for writing
    bool overwrite = false;
    bool moved = false;  // renamed onto the target: nothing is left to remove
};

// The uploads of one process side (the daemon's, or the root helper's own), at most four, each
// dropped once idle for 600 s by the next operation on the table. The lock is held across the
// file work of each request, so the uploads of one table go one request at a time.
class UploadTable {
public:
    using Now = std::function<UploadClock::time_point()>;
    using Map = std::unordered_map<base::Uuid, std::unique_ptr<PendingUpload>>;

    // `now` is the monotonic clock (tests move their own); `umask` filters the bits of a new
    // target, by default the umask the process inherited.
    explicit UploadTable(Now now = &UploadClock::now, mode_t umask = process_umask());

    // Prunes at `now` and tells whether an upload is still open. A broken lock holds nothing:
    // its uploads cannot be reached any more.
    bool holds_work(UploadClock::time_point now);
    // The number of open uploads (without pruning); 0 when the lock is broken.
    std::size_t size();

    // The process's umask, read without changing it; 022 when it cannot be read.
    static mode_t process_umask() noexcept;

private:
    friend Result<base::Uuid> start_upload(UploadTable&, const base::Uuid&, std::string_view,
                                           std::uint64_t, bool, const Protection&);
    friend Result<std::uint64_t> write_upload_chunk(UploadTable&, const base::Uuid&,
                                                    const base::Uuid&, std::uint64_t,
                                                    std::span<const std::uint8_t>);
    friend Result<payloads::FilesWriteFinishedPayload> finish_upload(UploadTable&,
                                                                     const base::Uuid&,
                                                                     const base::Uuid&);

    Now now_;
    mode_t umask_;
    base::BreakableMutex mutex_;
    Map map_;
};

// Opens an upload of `expected_size` bytes onto `path`: the checks of the path, the parent and
// the target, then a temporary file (mode 0600) beside the target.
Result<base::Uuid> start_upload(UploadTable& table, const base::Uuid& owner, std::string_view path,
                                std::uint64_t expected_size, bool overwrite,
                                const Protection& protection);

// Writes 1 to 32,768 bytes at `offset`, which must be the bytes accepted so far; the next
// offset.
Result<std::uint64_t> write_upload_chunk(UploadTable& table, const base::Uuid& owner,
                                         const base::Uuid& upload_id, std::uint64_t offset,
                                         std::span<const std::uint8_t> data);

// Syncs the complete file and renames it onto the target in one step. A replaced file's mode
// (and, as root, its owner and group) carry over; a new one gets 0666 less the umask.
Result<payloads::FilesWriteFinishedPayload> finish_upload(UploadTable& table,
                                                          const base::Uuid& owner,
                                                          const base::Uuid& upload_id);

// Drops the uploads idle for 600 s or more at `now`; one whose instant lies ahead stays.
void prune_uploads(UploadTable::Map& uploads, UploadClock::time_point now);

// Whether a call failed with `error` only because the file system cannot hold what it asks: vfat,
// exFAT and NTFS give every file the owner and bits of their mount options and refuse a change
// (EPERM), and many FUSE file systems have no such call (ENOSYS, EOPNOTSUPP), nor hard links.
// An upload then keeps the owner and bits the file system gives it.
bool unsupported_by_file_system(int error) noexcept;

// Renames `from` onto `to`, each relative to its directory descriptor (or AT_FDCWD), where no
// entry stands at `to`: an entry there, also one that appears meanwhile, is `AlreadyExists`.
// Where the file system has neither the no-replace flag nor hard links, `to` is tested once
// more just before a plain rename: that rename runs with this process's own rights, so an entry
// that appears in between is one the process could have replaced anyway.
Result<void> rename_without_replace(int from_directory, const char* from, int to_directory,
                                    const char* to);

}  // namespace quorvane::files
