#include "core/root_helper_server/operations/user_files_rows.hpp"

#include "core/accounts/resolve_execution_user.hpp"
#include "core/root_helper_server/operations/files_rows.hpp"
#include "core/user_worker/client.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::AnswerOf;
using root_helper::RootHelperFailureCode;

namespace {

namespace uw = user_worker;

ExecutorError worker_refusal(RootHelperFailureCode code) {
    return {ExecutorErrorKind::Worker, code};
}

// A plain file operation as the login user: resolution and exchange errors answer by the
// worker error table; the worker's answer is the helper's when it is the answer of `Request`,
// its failure answers by the code of the same name, and anything else is "failed".
template <class Request>
BranchResult<Request> one_shot(RootHelperState& state, const std::string& execution_user,
                               const uw::UserWorkerRequest& request) {
    using Answer = AnswerOf<Request>;
    const auto run = worker_run(state, state.worker.operation_limit);
    auto user = run.resolve(execution_user);
    if (!user) return ExecutorError::of(user.error());
    auto answer = run.exchange(*user, request);
    if (!answer) return ExecutorError::of(answer.error());
    // Each branch builds `Answer`, not the type it is when taken: a compiler may check a
    // discarded branch's return of a type that does not depend on `a` (clang does).
    return std::visit(
        [](auto&& a) -> BranchResult<Request> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, uw::response::FileListing> &&
                          std::is_same_v<Answer, response::FileListing>) {
                return fit_listing(std::move(a.listing));
            } else if constexpr (std::is_same_v<A, uw::response::FileChunk> &&
                                 std::is_same_v<Answer, response::FileChunk>) {
                return Answer{std::move(a.chunk)};
            } else if constexpr (std::is_same_v<A, uw::response::FilePath> &&
                                 std::is_same_v<Answer, response::FilePath>) {
                return Answer{std::move(a.path)};
            } else if constexpr (std::is_same_v<A, uw::response::Failure>) {
                return worker_refusal(same_named_code(a.code));
            } else {
                return worker_refusal(RootHelperFailureCode::Failed);
            }
        },
        std::move(*answer));
}

template <class Request, class T>
BranchResult<Request> upload_step(WorkerUploadTable::Outcome<T> outcome, auto make) {
    if (!outcome) return worker_refusal(outcome.error());
    return make(std::move(*outcome));
}

}  // namespace

WorkerRun worker_run(RootHelperState& state, std::chrono::milliseconds limit) {
    return {
        [&state](std::string_view name) {
            return accounts::resolve_execution_user(*state.runner, name, state.resolution);
        },
        [&state, limit](const payloads::UserResolvedPayload& user,
                        const uw::UserWorkerRequest& request) {
            return uw::spawn_and_send_request(*state.runner, user, request,
                                              {.executable = state.worker.executable,
                                               .time_limit = limit,
                                               .answer_cap = state.worker.answer_cap});
        },
    };
}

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
    return upload_step<request::FileWriteStart>(
        state.worker_uploads->start(worker_run(state, state.worker.upload_step_limit),
                                    request.owner, request.path, request.expected_size,
                                    request.overwrite, *request.execution_user),
        [](base::Uuid id) { return response::FileWriteStarted{id}; });
}

BranchResult<request::FileWriteChunk> serve_as_user(request::FileWriteChunk&& request,
                                                    RootHelperState& state) {
    return upload_step<request::FileWriteChunk>(
        state.worker_uploads->chunk(worker_run(state, state.worker.upload_step_limit),
                                    request.owner, request.upload_id, request.offset, request.data,
                                    *request.execution_user),
        [](std::uint64_t next) { return response::FileWriteAccepted{next}; });
}

BranchResult<request::FileWriteFinish> serve_as_user(request::FileWriteFinish&& request,
                                                     RootHelperState& state) {
    return upload_step<request::FileWriteFinish>(
        state.worker_uploads->finish(worker_run(state, state.worker.upload_step_limit),
                                     request.owner, request.upload_id, *request.execution_user),
        [](payloads::FilesWriteFinishedPayload file) {
            return response::FileWriteFinished{std::move(file)};
        });
}

}  // namespace quorvane::root_helper_server
