#pragma once

// Uploads made as a login user. The helper keeps their bookkeeping (owner, execution user,
// offsets, idle time) and has each step done by a fresh per-user worker, which creates, writes
// and moves the temporary file with the user's own rights. The table's lock is held across each
// step's worker run, whose time limit bounds the wait of every other step.

#include "core/base/breakable_mutex.hpp"
#include "core/base/fd.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/files_records.hpp"
#include "core/payloads/users_records.hpp"
#include "core/root_helper/root_helper_failure_code.hpp"
#include "core/user_worker/launcher.hpp"
#include "core/user_worker/protocol.hpp"

#include <boost/system/result.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvane::root_helper_server {

inline constexpr std::size_t kMaxWorkerUploads = 4;
inline constexpr std::chrono::seconds kWorkerUploadIdleLimit{600};

// One worker round trip as a named execution user: the resolution of the name, then the
// exchange with a worker started as the resolved account. Tests give their own of both.
struct WorkerRun {
    std::function<user_worker::Result<payloads::UserResolvedPayload>(std::string_view name)>
        resolve;
    std::function<user_worker::Result<user_worker::UserWorkerResponse>(
        const payloads::UserResolvedPayload& user, const user_worker::UserWorkerRequest& request)>
        exchange;

    // The exchange of `request`, answered with the answer it is paired with
    // (user_worker::answer_of): how every branch of the helper calls a worker.
    template <class Request>
    user_worker::Answered<user_worker::AnswerOf<Request>> call(
        const payloads::UserResolvedPayload& user, Request request) const {
        return user_worker::answer_of<Request>(
            exchange(user, user_worker::UserWorkerRequest{std::move(request)}));
    }
};

// The helper's code of the same name as a worker's refusal.
root_helper::RootHelperFailureCode same_named_code(
    user_worker::UserWorkerFailureCode code) noexcept;

// One open upload. Where the helper could open the target's directory at the start, it holds
// it, and destroying the record discards the upload: the helper removes the temporary name from
// that directory through its descriptor, as root, ignoring any error. The directory's path is
// never walked again as root: the login user may have put a link in its place. Where root
// cannot open the directory (a home on NFS with root_squash, a FUSE mount without allow_root),
// nothing is held: when the table prunes such an upload, a worker as the user removes the name,
// in the directory of the identity the start's worker reported only. The table's own end runs no
// worker, so a helper stopped while one is open leaves its name.
struct WorkerUpload {
    WorkerUpload() = default;
    WorkerUpload(const WorkerUpload&) = delete;
    WorkerUpload& operator=(const WorkerUpload&) = delete;
    ~WorkerUpload();

    std::string execution_user;          // as the start named it
    std::string target_path;             // the start's path, unchanged
    std::string directory;               // the target's parent
    base::Fd directory_fd;               // that directory as root holds it, or none
    std::uint64_t directory_device = 0;  // the directory the start's worker reported
    std::uint64_t directory_inode = 0;
    std::string temporary_name;  // ".quorvane-upload-<id>"
    std::chrono::steady_clock::time_point last_activity;
    base::Uuid owner;
    std::uint64_t expected_size = 0;
    std::uint64_t written = 0;
    bool overwrite = false;

    std::string temporary_path() const;
};

class WorkerUploadTable {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    template <class T>
    using Outcome = boost::system::result<T, root_helper::RootHelperFailureCode>;

    explicit WorkerUploadTable(Now now = &Clock::now);

    // The path rule, "/" and a parent; the user resolved before the lock; prune, capacity; the
    // worker's `write_start`, whose refusal is the answer; then the helper opens the parent,
    // which must be the directory the worker named, with the temporary name a regular file in
    // it (in a sticky directory the user's, or the directory the user's), or the start is
    // "failed", leaves no record and has a worker remove the name as the user. Where root
    // cannot open or look into the parent at all, the upload goes on without the hold. Every
    // failure of the resolution or the exchange is "failed".
    Outcome<base::Uuid> start(const WorkerRun& run, const base::Uuid& owner, std::string_view path,
                              std::uint64_t expected_size, bool overwrite,
                              const std::string& execution_user);
    // Under the lock: prune, the upload, its owner and user, the offset and size; then the
    // worker's `write_chunk`, whose next offset must be the expected one ("invalid" otherwise).
    Outcome<std::uint64_t> chunk(const WorkerRun& run, const base::Uuid& owner,
                                 const base::Uuid& upload_id, std::uint64_t offset,
                                 std::span<const std::uint8_t> data,
                                 const std::string& execution_user);
    // Under the lock: prune, the upload, its owner and user, every byte written; then the
    // worker's `write_finish`. A refused finish keeps the upload, so it may be sent again.
    Outcome<payloads::FilesWriteFinishedPayload> finish(const WorkerRun& run,
                                                        const base::Uuid& owner,
                                                        const base::Uuid& upload_id,
                                                        const std::string& execution_user);

    // The idle test: prunes at `now` (`run` removes what root does not hold) and tells whether
    // an upload is open. A step in progress holds work and is not waited for; a broken lock
    // holds nothing.
    bool holds_work(Clock::time_point now, const WorkerRun& run);
    // The number of open uploads (without pruning); 0 when the lock is broken or held.
    std::size_t size();

private:
    using Map = std::unordered_map<base::Uuid, std::unique_ptr<WorkerUpload>>;
    // Drops the uploads idle for 600 s or more; `run` removes the temporary files of those
    // root does not hold.
    void prune(Clock::time_point now, const WorkerRun& run);

    Now now_;
    base::BreakableMutex mutex_;
    Map map_;
};

}  // namespace quorvane::root_helper_server
