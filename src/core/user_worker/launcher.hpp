#pragma once

// The root helper's side of a per-user worker: one fresh `user-worker` process started through
// runuser as the login user, one request written on its standard input, one answer read from
// its standard output.

#include "core/command/runner.hpp"
#include "core/payloads/users_records.hpp"
#include "core/user_worker/protocol.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvane::user_worker {

// A worker may run this long for a plain file operation (a large recursive delete), and this
// long for an upload step, which holds the upload table's lock meanwhile.
inline constexpr std::chrono::milliseconds kOperationTimeLimit{120'000};
inline constexpr std::chrono::milliseconds kUploadStepTimeLimit{30'000};

struct LaunchSetup {
    // The program run as the worker; empty: the running executable ("/proc/self/exe").
    std::filesystem::path executable{};
    std::chrono::milliseconds time_limit = kOperationTimeLimit;
    // An answer longer than this is not read on: the worker is killed, `WorkerFailed`.
    std::size_t answer_cap = kMaxMessageBytes;
    // Where the users' runtime directories (one per uid, made by a login session) live.
    std::filesystem::path runtime_root{"/run/user"};
};

// The worker's XDG_RUNTIME_DIR: "XDG_RUNTIME_DIR=<runtime_root>/<uid>" when that is a directory
// (not a link) owned by `uid`, else "XDG_RUNTIME_DIR" alone, which removes the variable. Rootless
// podman keeps its runtime files there and fails when it names a directory that is missing;
// without the variable it uses a directory of its own under /tmp.
std::string runtime_dir_variable(const std::filesystem::path& runtime_root, std::uint32_t uid);

// The exchange below the typed call, with any answer that decodes: runuser -u NAME --
// <executable> user-worker, with HOME, USER and LOGNAME of the user, the XDG_RUNTIME_DIR of
// runtime_dir_variable, and standard error to the null device; the worker's process group is
// killed and reaped when the time limit passes. Errors: `Io` (no executable, no start),
// `MessageTooLarge` (nothing is started), `WorkerFailed` (an exit other than 0, a signal, the
// time limit, an answer past the cap), `Json` (an answer that does not decode, an empty one
// included).
Result<UserWorkerResponse> spawn_and_send_request(command::Runner& runner,
                                                  const payloads::UserResolvedPayload& user,
                                                  const UserWorkerRequest& request,
                                                  const LaunchSetup& setup = {});

// Why a call of a worker brought no answer of its request: the exchange's error (an answer that
// belongs to another request is `WorkerFailed`), or the worker's refusal with its code.
using CallError = std::variant<UserWorkerError, UserWorkerFailureCode>;

template <class T>
using Answered = boost::system::result<T, CallError>;

// The answer of `Request` out of an exchange's outcome: the one step where a worker's answer is
// told apart, for every caller of a worker, faked exchanges included.
template <class Request>
Answered<AnswerOf<Request>> answer_of(Result<UserWorkerResponse> exchanged) {
    if (!exchanged) return CallError{std::move(exchanged).error()};
    return std::visit(
        []<class A>(A&& answer) -> Answered<AnswerOf<Request>> {
            using T = std::remove_cvref_t<A>;
            if constexpr (std::is_same_v<T, AnswerOf<Request>>) {
                return std::forward<A>(answer);
            } else if constexpr (std::is_same_v<T, response::Failure>) {
                return CallError{answer.code};
            } else {
                return CallError{UserWorkerError{UserWorkerErrorKind::WorkerFailed}};
            }
        },
        std::move(*exchanged));
}

// One request to a fresh worker, answered with the answer it is paired with, whose type is the
// result's:
//
//   auto chunk = call_worker(runner, user, request::Read{path, offset});
//   // Answered<response::FileChunk>
template <class Request>
Answered<AnswerOf<Request>> call_worker(command::Runner& runner,
                                        const payloads::UserResolvedPayload& user, Request request,
                                        const LaunchSetup& setup = {}) {
    return answer_of<Request>(
        spawn_and_send_request(runner, user, UserWorkerRequest{std::move(request)}, setup));
}

}  // namespace quorvane::user_worker
