#include "core/root_helper_server/worker_uploads.hpp"

#include "core/base/base64.hpp"
#include "core/files/operations.hpp"
#include "core/files/path_rule.hpp"
#include "core/files/protection.hpp"
#include "core/files/uploads.hpp"
#include "core/root_helper_server/executor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

namespace quorvane::root_helper_server {
using root_helper::RootHelperFailureCode;

namespace {

using Code = RootHelperFailureCode;
namespace uw = user_worker;

// The worker's answer when it is the `Expected` one; its own code when it refused; "failed" for
// a worker that could not be run or understood, or that answered anything else.
template <class Expected>
WorkerUploadTable::Outcome<Expected> expect(const WorkerRun& run,
                                            const payloads::UserResolvedPayload& user,
                                            const uw::UserWorkerRequest& request) {
    auto answer = run.exchange(user, request);
    if (!answer) return Code::Failed;
    if (auto* expected = std::get_if<Expected>(&*answer)) return std::move(*expected);
    if (auto* refused = std::get_if<uw::response::Failure>(&*answer)) {
        return same_named_code(refused->code);
    }
    return Code::Failed;
}

// A parent the helper cannot open answers as the worker's look at it would: a missing one
// "not_found", one that is not a directory "invalid", and so on by the system's error.
Code unopened_parent(int error) {
    if (error == ENOTDIR) return failure_code(files::FileError{files::FileErrorKind::NotDirectory});
    return failure_code(files::os_failure(error));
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

void WorkerUploadTable::prune(Clock::time_point now) {
    std::erase_if(map_, [now](const auto& entry) {
        const auto idle = now - entry.second->last_activity;
        return std::chrono::duration_cast<std::chrono::seconds>(idle) >= kWorkerUploadIdleLimit;
    });
}

bool WorkerUploadTable::holds_work(Clock::time_point now) {
    if (mutex_.broken()) return false;
    auto guard = mutex_.try_lock();
    if (!guard) return !mutex_.broken();  // a step is running
    prune(now);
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
    // Held from before the worker makes the name, so that the check below and every discard
    // look into the directory the name was meant for, whatever its path leads to later.
    base::Fd directory_fd(::open(directory->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory_fd) return unopened_parent(errno);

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
    prune(now_());
    if (map_.size() >= kMaxWorkerUploads) return Code::Capacity;
    auto ready = expect<uw::response::WriteReady>(
        run, *user, uw::request::WriteStart{upload->target_path, temporary_path, overwrite});
    if (!ready) return ready.error();
    // What the worker made, in the directory held; anything else there (a link, a file of
    // someone else's, nothing because the path led elsewhere) is not the upload's.
    struct stat made {};
    if (::fstatat(directory_fd.get(), temporary_name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(made.st_mode) || made.st_uid != user->uid) {
        return Code::Failed;
    }
    // Recorded only now: a refused start leaves no record that would remove what stands at
    // the name.
    upload->directory = std::move(*directory);
    upload->directory_fd = std::move(directory_fd);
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
    prune(now_());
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
    auto accepted = expect<uw::response::WriteAccepted>(
        run, *user,
        uw::request::WriteChunk{upload.temporary_path(), offset, base::encode_base64(data)});
    if (!accepted) return accepted.error();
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
    prune(now_());
    const auto found = map_.find(upload_id);
    if (found == map_.end()) return Code::NotFound;
    WorkerUpload& upload = *found->second;
    if (upload.owner != owner || upload.execution_user != execution_user) return Code::Forbidden;
    if (upload.written != upload.expected_size) return Code::Invalid;
    auto user = run.resolve(execution_user);
    if (!user) return Code::Failed;
    auto finished = expect<uw::response::WriteFinished>(
        run, *user,
        uw::request::WriteFinish{upload.target_path, upload.temporary_path(), upload.expected_size,
                                 upload.overwrite});
    if (!finished) return finished.error();
    payloads::FilesWriteFinishedPayload file{upload.target_path, upload.expected_size};
    map_.erase(found);
    return file;
}

}  // namespace quorvane::root_helper_server
