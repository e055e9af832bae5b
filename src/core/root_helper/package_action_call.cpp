/*
 * Runs a package action as one exchange over the helper's socket and reduces whatever comes back
 * to a job outcome. The returned closure starts a coroutine per action, which sends the request,
 * awaits the answer and maps it to a status with optional output.
 */
#include "core/root_helper/package_action_call.hpp"

#include "core/root_helper/client.hpp"

#include <optional>
#include <string>
#include <utility>

namespace quorvane::root_helper {
namespace {

using payloads::PackageJobStatus;

package_jobs::JobOutcome outcome(const Result<response::PackageExecution>& answer) {
    if (!answer) return {PackageJobStatus::Failed, answer.error().message()};
    std::optional<std::string> output;
    // Empty tool output leaves the optional unset, so the job sees no output rather than an empty
    // text.
    if (!answer->payload.output.empty()) output = answer->payload.output;
    return {answer->payload.succeeded ? PackageJobStatus::Succeeded : PackageJobStatus::Failed,
            std::move(output)};
}

boost::asio::awaitable<package_jobs::JobOutcome> run_package_action(
    std::filesystem::path socket_path, payloads::PackageActionPayload action) {
    Result<response::PackageExecution> answer = RootHelperErrorKind::Failed;
    // Covers building the request as well as awaiting it, so an exception ends as a failed job
    // instead of leaving the coroutine.
    try {
        RootHelperRequest message = request::PackageAction{std::move(action)};
        auto sent =
            exchange<response::PackageExecution>(std::move(socket_path), std::move(message));
        answer = co_await std::move(sent);
    } catch (...) {
        answer = RootHelperErrorKind::Failed;
    }
    co_return outcome(answer);
}

}  // namespace

package_jobs::RunAction package_action_call(std::filesystem::path socket_path) {
    // The path is copied into each call's coroutine, which thus never refers to this closure.
    return [socket_path = std::move(socket_path)](payloads::PackageActionPayload action) {
        return run_package_action(socket_path, std::move(action));
    };
}

}  // namespace quorvane::root_helper
