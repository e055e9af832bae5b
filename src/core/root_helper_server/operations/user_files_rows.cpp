#include "core/root_helper_server/operations/user_files_rows.hpp"

#include "core/root_helper_server/frame_fit.hpp"
#include "core/user_worker/launcher.hpp"

#include <utility>
#include <variant>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;

namespace {

namespace uw = user_worker;

ExecutorError worker_refusal(RootHelperFailureCode code) {
    return {ExecutorErrorKind::Worker, code};
}

// The worker's answers as the helper's: a listing is cut again to the helper's frame.
response::FileListing helper_answer(uw::response::FileListing&& answer) {
    return fit_listing(std::move(answer.listing));
}
response::FileChunk helper_answer(uw::response::FileChunk&& answer) {
    return {std::move(answer.chunk)};
}
response::FilePath helper_answer(uw::response::FilePath&& answer) {
    return {std::move(answer.path)};
}

// A plain file operation as the login user: resolution and exchange errors answer by the
// worker error table (an answer of another request is `WorkerFailed`, so "failed"), and the
// worker's refusal by the code of the same name.
template <class Request, class WorkerRequest>
BranchResult<Request> one_shot(RootHelperState& state, const std::string& execution_user,
                               WorkerRequest request) {
    const auto run = worker_run(state, state.worker.operation_limit);
    auto user = run.resolve(execution_user);
    if (!user) return ExecutorError::of(user.error());
    auto answer = run.call(*user, std::move(request));
    if (!answer) {
        const uw::CallError error = answer.error();
        if (const auto* refused = std::get_if<uw::UserWorkerFailureCode>(&error)) {
            return worker_refusal(same_named_code(*refused));
        }
        return ExecutorError::of(std::get<uw::UserWorkerError>(error));
    }
    return helper_answer(std::move(*answer));
}

// An upload step's outcome as the answer that carries it.
template <class Request, class T>
BranchResult<Request> upload_step(WorkerUploadTable::Outcome<T> outcome) {
    if (!outcome) return worker_refusal(outcome.error());
    return root_helper::AnswerOf<Request>{std::move(*outcome)};
}

}  // namespace

BranchResult<request::FileList> serve_as_user(request::FileList&& request, RootHelperState& state) {
    return one_shot<request::FileList>(state, *request.execution_user,
                                       uw::request::List{std::move(request.path)});
}

BranchResult<request::FileRead> serve_as_user(request::FileRead&& request, RootHelperState& state) {
    return one_shot<request::FileRead>(state, *request.execution_user,
                                       uw::request::Read{std::move(request.path), request.offset});
}

BranchResult<request::FileCreateDirectory> serve_as_user(request::FileCreateDirectory&& request,
                                                         RootHelperState& state) {
    return one_shot<request::FileCreateDirectory>(
        state, *request.execution_user,
        uw::request::CreateDirectory{std::move(request.path), request.create_parents});
}

BranchResult<request::FileMove> serve_as_user(request::FileMove&& request, RootHelperState& state) {
    return one_shot<request::FileMove>(
        state, *request.execution_user,
        uw::request::Move{std::move(request.source_path), std::move(request.destination_path)});
}

BranchResult<request::FileDelete> serve_as_user(request::FileDelete&& request,
                                                RootHelperState& state) {
    return one_shot<request::FileDelete>(
        state, *request.execution_user,
        uw::request::Delete{std::move(request.path), request.recursive});
}

BranchResult<request::FileWriteStart> serve_as_user(request::FileWriteStart&& request,
                                                    RootHelperState& state) {
    return upload_step<request::FileWriteStart>(state.worker_uploads->start(
        worker_run(state, state.worker.upload_step_limit), request.owner, request.path,
        request.expected_size, request.overwrite, *request.execution_user));
}

BranchResult<request::FileWriteChunk> serve_as_user(request::FileWriteChunk&& request,
                                                    RootHelperState& state) {
    return upload_step<request::FileWriteChunk>(state.worker_uploads->chunk(
        worker_run(state, state.worker.upload_step_limit), request.owner, request.upload_id,
        request.offset, request.data, *request.execution_user));
}

BranchResult<request::FileWriteFinish> serve_as_user(request::FileWriteFinish&& request,
                                                     RootHelperState& state) {
    return upload_step<request::FileWriteFinish>(
        state.worker_uploads->finish(worker_run(state, state.worker.upload_step_limit),
                                     request.owner, request.upload_id, *request.execution_user));
}

}  // namespace quorvane::root_helper_server
