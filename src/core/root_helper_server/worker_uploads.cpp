#include "core/root_helper_server/worker_uploads.hpp"

#include "core/base/base64.hpp"
#include "core/files/operations.hpp"
#include "core/files/path_rule.hpp"
#include "core/files/protection.hpp"
#include "core/files/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>
#include <variant>

namespace quorvane::root_helper_server {
using root_helper::RootHelperFailureCode;

namespace {

using Code = RootHelperFailureCode;
namespace uw = user_worker;

// A step's worker refusal keeps its code; a worker that could not be run or understood, or that
// answered another request, is "failed".
Code step_failure(const uw::CallError& error) noexcept {
    const auto* refused = std::get_if<uw::UserWorkerFailureCode>(&error);
    return refused != nullptr ? same_named_code(*refused) : Code::Failed;
}

// Whether root's look at a directory was refused because root's rights do not reach there: NFS
// with root_squash takes root for nobody, and FUSE without allow_root answers no other account
// than the one that mounted it.
bool kept_out(int error) noexcept {
    return error == EACCES || error == EPERM;
}

// What root's look at the target's parent after the worker's `write_ready` found.
enum class Hold {
    Held,          // the directory the worker named, the name a file root may remove there
    Unreachable,   // root may not open or look into it; the worker's report stands
    NotTheUpload,  // anything else: the start fails
};
struct Looked {
    Hold hold = Hold::NotTheUpload;
    base::Fd directory;
};

// The directory the helper holds for an upload: the target's parent as root opens it now, when
// it is the directory the worker made the temporary file in, and the name there is that file. A
// regular file is kept whoever owns it, since a file system with fixed owners (vfat, exFAT, NTFS
// with `uid=` or `umask=`, CIFS, NFS with `all_squash`) gives the user's file another owner. In
// a sticky directory removing another's file exceeds the user's own rights, so there the file
// or the directory must be the user's. Anything else at the name (a link, a directory, nothing,
// a file where the path led elsewhere) is not the upload's.
Looked hold_directory(const std::string& directory, const std::string& name,
                      const uw::response::WriteReady& ready, std::uint32_t uid) {
    const auto refused = [] {
        return Looked{kept_out(errno) ? Hold::Unreachable : Hold::NotTheUpload, {}};
    };
    base::Fd held(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!held) return refused();
    struct stat status {};
    if (::fstat(held.get(), &status) != 0) return refused();
    if (static_cast<std::uint64_t>(status.st_dev) != ready.directory_device ||
        static_cast<std::uint64_t>(status.st_ino) != ready.directory_inode) {
        return {};
    }
    struct stat made {};
    if (::fstatat(held.get(), name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) return refused();
    if (!S_ISREG(made.st_mode)) return {};
    if ((status.st_mode & S_ISVTX) != 0 && made.st_uid != uid && status.st_uid != uid) return {};
    return {Hold::Held, std::move(held)};
}

// Has a worker as the user remove an upload's temporary name, only in the directory of the
// identity the start's worker reported. What it answers changes nothing: the name stays where
// the user's own rights do not remove it.
void discard_as_user(const WorkerRun& run, const payloads::UserResolvedPayload& user,
                     std::string temporary_path, std::uint64_t device, std::uint64_t inode) {
    (void)run.call(user, uw::request::WriteDiscard{std::move(temporary_path), device, inode});
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace

RootHelperFailureCode same_named_code(uw::UserWorkerFailureCode code) noexcept {
    using enum uw::UserWorkerFailureCode;
    switch (code) {  // no default: a code without its match does not build
    case NotFound: return Code::NotFound;
    case Forbidden: return Code::Forbidden;
    case AlreadyExists: return Code::AlreadyExists;
    case Invalid: return Code::Invalid;
    case Failed: return Code::Failed;
    }
    return Code::Failed;
}

WorkerUpload::~WorkerUpload() {
    if (!directory_fd || temporary_name.empty()) return;
    // The fixed name in the directory it was made in, never a tree: a link the user put at the
    // name goes as a link.
    ::unlinkat(directory_fd.get(), temporary_name.c_str(), 0);
}

std::string WorkerUpload::temporary_path() const {
    return directory == "/" ? "/" + temporary_name : directory + "/" + temporary_name;
}

WorkerUploadTable::WorkerUploadTable(Now now) : now_(std::move(now)) {}

void WorkerUploadTable::prune(Clock::time_point now, const WorkerRun& run) {
    for (auto entry = map_.begin(); entry != map_.end();) {
        const auto idle = now - entry->second->last_activity;
        if (std::chrono::duration_cast<std::chrono::seconds>(idle) < kWorkerUploadIdleLimit) {
            ++entry;
            continue;
        }
        // A held directory's name goes with the record; any other is the user's worker's.
        const std::unique_ptr<WorkerUpload> upload = std::move(entry->second);
        entry = map_.erase(entry);
        if (upload->directory_fd) continue;
        if (auto user = run.resolve(upload->execution_user)) {
            discard_as_user(run, *user, upload->temporary_path(), upload->directory_device,
                            upload->directory_inode);
        }
    }
}

bool WorkerUploadTable::holds_work(Clock::time_point now, const WorkerRun& run) {
    if (mutex_.broken()) return false;
    auto guard = mutex_.try_lock();
    if (!guard) return !mutex_.broken();  // a step is running
    prune(now, run);
    return !map_.empty();
}

std::size_t WorkerUploadTable::size() {
    auto guard = mutex_.try_lock();
    return guard ? map_.size() : 0;
}

WorkerUploadTable::Outcome<base::Uuid> WorkerUploadTable::start(
    const WorkerRun& run, const base::Uuid& owner, std::string_view path,
    std::uint64_t expected_size, bool overwrite, const std::string& execution_user) {
    if (!files::check_path(path) || files::is_protected_path(path)) return Code::Invalid;
    auto directory = files::listing_parent(path);
    if (!directory) return Code::Invalid;
    auto user = run.resolve(execution_user);
    if (!user) return Code::Failed;

    const auto id = base::Uuid::new_v4();
    auto upload = std::make_unique<WorkerUpload>();
    upload->execution_user = execution_user;
    upload->target_path = std::string(path);
    upload->owner = owner;
    upload->expected_size = expected_size;
    upload->overwrite = overwrite;
    const std::string temporary_name = std::string(files::kTemporaryPrefix) + id.to_string();
    const std::string temporary_path =
        *directory == "/" ? "/" + temporary_name : *directory + "/" + temporary_name;

    auto guard = mutex_.lock();
    if (!guard) return Code::Failed;
    prune(now_(), run);
    if (map_.size() >= kMaxWorkerUploads) return Code::Capacity;
    // The worker looks first, with the user's rights: root's look would tell what lies in
    // directories the user cannot enter.
    auto ready =
        run.call(*user, uw::request::WriteStart{upload->target_path, temporary_path, overwrite});
    if (!ready) return step_failure(ready.error());
    auto looked = hold_directory(*directory, temporary_name, *ready, user->uid);
    if (looked.hold == Hold::NotTheUpload) {
        discard_as_user(run, *user, temporary_path, ready->directory_device,
                        ready->directory_inode);
        return Code::Failed;
    }
    // Recorded only now: a refused start leaves no record that would remove what stands at
    // the name as root.
    upload->directory = std::move(*directory);
    upload->directory_fd = std::move(looked.directory);
    upload->directory_device = ready->directory_device;
    upload->directory_inode = ready->directory_inode;
    upload->temporary_name = temporary_name;
    upload->last_activity = now_();
    map_.insert_or_assign(id, std::move(upload));
    return id;
}

WorkerUploadTable::Outcome<std::uint64_t> WorkerUploadTable::chunk(
    const WorkerRun& run, const base::Uuid& owner, const base::Uuid& upload_id,
    std::uint64_t offset, std::span<const std::uint8_t> data, const std::string& execution_user) {
    auto guard = mutex_.lock();
    if (!guard) return Code::Failed;
    prune(now_(), run);
    const auto found = map_.find(upload_id);
    if (found == map_.end()) return Code::NotFound;
    WorkerUpload& upload = *found->second;
    if (upload.owner != owner || upload.execution_user != execution_user) return Code::Forbidden;
    if (offset != upload.written || data.empty() || data.size() > files::kMaxChunkBytes) {
        return Code::Invalid;
    }
    const std::uint64_t next = saturating_add(offset, data.size());
    if (next > upload.expected_size) return Code::Invalid;
    auto user = run.resolve(execution_user);
    if (!user) return Code::Failed;
    auto accepted = run.call(
        *user, uw::request::WriteChunk{upload.temporary_path(), offset, base::encode_base64(data)});
    if (!accepted) return step_failure(accepted.error());
    if (accepted->next_offset != next) return Code::Invalid;
    upload.written = next;
    upload.last_activity = now_();
    return next;
}

WorkerUploadTable::Outcome<payloads::FilesWriteFinishedPayload> WorkerUploadTable::finish(
    const WorkerRun& run, const base::Uuid& owner, const base::Uuid& upload_id,
    const std::string& execution_user) {
    auto guard = mutex_.lock();
    if (!guard) return Code::Failed;
    prune(now_(), run);
    const auto found = map_.find(upload_id);
    if (found == map_.end()) return Code::NotFound;
    WorkerUpload& upload = *found->second;
    if (upload.owner != owner || upload.execution_user != execution_user) return Code::Forbidden;
    if (upload.written != upload.expected_size) return Code::Invalid;
    auto user = run.resolve(execution_user);
    if (!user) return Code::Failed;
    auto finished =
        run.call(*user, uw::request::WriteFinish{upload.target_path, upload.temporary_path(),
                                                 upload.expected_size, upload.overwrite});
    if (!finished) return step_failure(finished.error());
    payloads::FilesWriteFinishedPayload file{upload.target_path, upload.expected_size};
    map_.erase(found);
    return file;
}

}  // namespace quorvane::root_helper_server
