#pragma once

// The per-user worker: one request read from standard input, served with the rights of the
// account it runs as, one answer written to standard output. It keeps nothing: an upload's
// bookkeeping stays in the root helper, which names the temporary file beside the target.

#include "core/command/runner.hpp"
#include "core/files/file_error.hpp"
#include "core/user_worker/protocol.hpp"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::user_worker_server {

// At most this many bytes are read from standard input: one more than the largest request, so
// that an over-long one is seen.
inline constexpr std::size_t kMaxInputRead = user_worker::kMaxMessageBytes + 1;

struct WorkerStreams {
    int input = 0;
    int output = 1;
};

// The worker process: its own uid through `id -u` (root is refused before the input is read),
// the request, the answer. Errors end the process with status 1 and no answer: `Io`,
// `InvalidAccount`, `WorkerMustBeUnprivileged`, `MessageTooLarge`, `Json`.
user_worker::Result<void> run(command::Runner& runner, WorkerStreams streams = {});

// Serves one decoded request through its own branch; every outcome is an answer, the request's
// own or `failure`. `umask` filters the bits of a new upload target; `runner` runs the container
// engine's programs.
user_worker::UserWorkerResponse serve(const user_worker::UserWorkerRequest& request, mode_t umask,
                                      command::Runner& runner);

// The two paths of an upload step: both pass the path rule, the target is not the root, both
// have the same parent by components, and the temporary name begins with ".quorvane-upload-".
// `InvalidPath` otherwise.
struct UploadPaths {
    std::string target_path;
    std::string temporary_path;
};
files::Result<UploadPaths> check_upload_paths(std::string_view target_path,
                                              std::string_view temporary_path);

// The worker's code for a file error: the one of the same name as the answer `files::failure_of`
// gives, and `Failed` for `Capacity`, which the worker has no code for.
user_worker::UserWorkerFailureCode failure_code(const files::FileError& error) noexcept;

}  // namespace quorvane::user_worker_server
