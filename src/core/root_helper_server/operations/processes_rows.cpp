/*
 * Lists processes and signals a single one, both through the helper's runner. A listing passes
 * through fit_processes_listing, which works out the size of a shortened answer from sums instead
 * of encoding the answer again for each length tried. Errors from the processes module become an
 * ExecutorError with a wire code.
 */
#include "core/root_helper_server/operations/processes_rows.hpp"

#include "core/processes/processes.hpp"
#include "core/root_helper_server/frame_fit.hpp"

#include <utility>
#include <vector>

namespace quorvane::root_helper_server {

namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperResponse;

response::ProcessesListing fit_processes_listing(payloads::ProcessesListingPayload listing,
                                                 std::size_t limit) {
    const std::size_t count = listing.processes.size();
    // Each record is encoded once; the answer of n records is the empty answer, the records
    // and the commas between them, exactly as the compact writer puts them.
    response::ProcessesListing empty;
    empty.payload.truncated = true;
    const std::size_t head = encoded_size(RootHelperResponse(empty));
    // sums[i] holds the bytes of the first i records, so the leading zero serves the empty prefix
    // and any length is looked up in one step.
    std::vector<std::size_t> sums(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        sums[i + 1] = sums[i] + json::write(listing.processes[i]).size();
    }
    // With a head of 50 bytes and records of 100, 120 and 80, three records take 50 + 300 + 2 =
    // 352 bytes and two take 50 + 220 + 1 = 271, so a limit of 300 keeps two. Without the n > 0
    // test, the unsigned subtraction would make the empty prefix one byte too small.
    const auto size = [&](std::size_t n) { return head + sums[n] + (n > 0 ? n - 1 : 0); };
    const std::size_t kept = fitting_prefix(count, size, limit);
    // A listing that is kept whole also keeps the truncated flag it came with.
    if (kept < count) {
        listing.processes.resize(kept);
        listing.truncated = true;
    }
    return response::ProcessesListing{std::move(listing)};
}

ExecutorError ExecutorError::of(const processes::ProcessError& error) noexcept {
    return {ExecutorErrorKind::Processes, failure_code(error.kind())};
}

// A process that is gone and one that is not the process meant get different codes: NotFound and
// Invalid.
RootHelperFailureCode failure_code(processes::ProcessErrorKind kind) noexcept {
    using enum processes::ProcessErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidRequest: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case IdentityMismatch: return Code::Invalid;
    case PermissionDenied: return Code::Forbidden;
    case CommandFailed: return Code::Failed;
    case InvalidOutput: return Code::Invalid;
    case OutputTooLarge:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

BranchResult<request::ProcessesList> list_processes(request::ProcessesList&&,
                                                    RootHelperState& state) {
    auto listing = processes::list_processes(*state.runner);
    if (!listing) return ExecutorError::of(listing.error());
    return fit_processes_listing(std::move(*listing));
}

BranchResult<request::ProcessControl> control_process(request::ProcessControl&& request,
                                                      RootHelperState& state) {
    // The system can give a finished process's pid to a later one, so the start time goes along to
    // name the process the client saw.
    auto done = processes::control_process(*state.runner, request.pid, request.start_time_ticks,
                                           request.action);
    if (!done) return ExecutorError::of(done.error());
    return response::ProcessControlled{*done};
}

}  // namespace quorvane::root_helper_server
