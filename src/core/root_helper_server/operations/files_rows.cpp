/*
 * Answers file requests in two ways. Each handler first looks at the request's execution user:
 * when one is set, the whole request goes to serve_as_user and that answer is returned; otherwise
 * the files module does the work in this process, with no protected directories. The three upload
 * steps share the table in state.root_uploads: the start puts an upload there and hands out an id,
 * which the chunk and finish requests send back together with an owner. A failure leaves as an
 * ExecutorError of kind File, a success as the response type that belongs to the request.
 */
#include "core/root_helper_server/operations/files_rows.hpp"

#include "core/files/operations.hpp"
#include "core/files/uploads.hpp"
#include "core/root_helper_server/frame_fit.hpp"
#include "core/root_helper_server/operations/user_files_rows.hpp"

#include <utility>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;

namespace {

// Root guards no directory: the daemon cannot reach the helper's tables or work through it.
const files::Protection kAsRoot = files::Protection::none();

}  // namespace

// Keeps just the kind and the code; whatever else the file error carries stops here and does not
// reach the answer.
ExecutorError ExecutorError::of(const files::FileError& error) noexcept {
    return {ExecutorErrorKind::File, failure_code(error)};
}

// Reduces the error to its class with failure_of, then gives that class the wire code of the same
// name, so two errors of one class look alike to the client.
RootHelperFailureCode failure_code(const files::FileError& error) noexcept {
    using enum files::FileFailure;
    using Code = RootHelperFailureCode;
    switch (files::failure_of(error)) {  // no default: an answer without a code does not build
    case NotFound: return Code::NotFound;
    case Forbidden: return Code::Forbidden;
    case Capacity: return Code::Capacity;
    case AlreadyExists: return Code::AlreadyExists;
    case Invalid: return Code::Invalid;
    case Failed: return Code::Failed;
    }
    // Reached only by a value outside the named enumerators; without it such a value would run off
    // the end of a non-void function, which is undefined behaviour.
    return Code::Failed;
}

BranchResult<request::FileList> list_files(request::FileList&& request, RootHelperState& state) {
    // This test has to stay ahead of the file work: below it everything runs with the helper's own
    // rights. The request is moved away here, so it must not be read again on this path.
    if (request.execution_user) return serve_as_user(std::move(request), state);
    auto listing = files::list_directory(request.path, kAsRoot);
    if (!listing) return ExecutorError::of(listing.error());
    // A directory can hold more entries than one frame can carry, so the listing is cut before it
    // is answered.
    return fit_listing(std::move(*listing));
}

BranchResult<request::FileRead> read_file_chunk(request::FileRead&& request,
                                                RootHelperState& state) {
    if (request.execution_user) return serve_as_user(std::move(request), state);
    // No length is passed along, so read_chunk decides how much comes back from the offset.
    auto chunk = files::read_chunk(request.path, request.offset, kAsRoot);
    if (!chunk) return ExecutorError::of(chunk.error());
    return response::FileChunk{std::move(*chunk)};
}

BranchResult<request::FileWriteStart> start_file_upload(request::FileWriteStart&& request,
                                                        RootHelperState& state) {
    if (request.execution_user) return serve_as_user(std::move(request), state);
    // The path, the expected size and the overwrite choice are given here once; the later steps
    // name the upload by owner and id alone.
    auto id = files::start_upload(*state.root_uploads, request.owner, request.path,
                                  request.expected_size, request.overwrite, kAsRoot);
    if (!id) return ExecutorError::of(id.error());
    return response::FileWriteStarted{*id};
}

BranchResult<request::FileWriteChunk> write_file_chunk(request::FileWriteChunk&& request,
                                                       RootHelperState& state) {
    // Chunks and the finish must make the same choice of execution user as the start did. A start
    // without a user puts its upload in root_uploads, and a chunk that then names one would go to
    // serve_as_user and never look in that table.
    if (request.execution_user) return serve_as_user(std::move(request), state);
    auto next = files::write_upload_chunk(*state.root_uploads, request.owner, request.upload_id,
                                          request.offset, request.data);
    if (!next) return ExecutorError::of(next.error());
    return response::FileWriteAccepted{*next};
}

BranchResult<request::FileWriteFinish> finish_file_upload(request::FileWriteFinish&& request,
                                                          RootHelperState& state) {
    if (request.execution_user) return serve_as_user(std::move(request), state);
    auto finished = files::finish_upload(*state.root_uploads, request.owner, request.upload_id);
    if (!finished) return ExecutorError::of(finished.error());
    return response::FileWriteFinished{std::move(*finished)};
}

BranchResult<request::FileCreateDirectory> create_file_directory(
    request::FileCreateDirectory&& request, RootHelperState& state) {
    if (request.execution_user) return serve_as_user(std::move(request), state);
    auto path = files::create_directory(request.path, request.create_parents, kAsRoot);
    if (!path) return ExecutorError::of(path.error());
    return response::FilePath{std::move(*path)};
}

BranchResult<request::FileMove> move_file_entry(request::FileMove&& request,
                                                RootHelperState& state) {
    if (request.execution_user) return serve_as_user(std::move(request), state);
    auto path = files::move_entry(request.source_path, request.destination_path, kAsRoot);
    if (!path) return ExecutorError::of(path.error());
    return response::FilePath{std::move(*path)};
}

BranchResult<request::FileDelete> delete_file_entry(request::FileDelete&& request,
                                                    RootHelperState& state) {
    if (request.execution_user) return serve_as_user(std::move(request), state);
    // The recursive choice is passed on as the client sent it; this layer adds no check of its own
    // before the delete.
    auto path = files::delete_entry(request.path, request.recursive, kAsRoot);
    if (!path) return ExecutorError::of(path.error());
    return response::FilePath{std::move(*path)};
}

}  // namespace quorvane::root_helper_server
