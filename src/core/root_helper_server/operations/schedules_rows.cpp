/*
 * Lists the scheduled tasks or changes one of them, working on state.schedules. Both handlers end
 * in the same fitting step, which takes a function that wraps a listing in the right response
 * type. That lets the plain listing and the answer to a change be measured with their own
 * surroundings and cut by the same rule.
 */
#include "core/root_helper_server/operations/schedules_rows.hpp"

#include "core/root_helper_server/frame_fit.hpp"
#include "core/schedules/control.hpp"
#include "core/schedules/listing.hpp"

#include <utility>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::kMaxFrameBody;
using root_helper::RootHelperFailureCode;

namespace {

// Keeps the longest head of the listing whose answer fits one frame; a cut listing says so.
template <class MakeAnswer>
auto fitted(payloads::SchedulesListingPayload listing, MakeAnswer make_answer) {
    const std::size_t count = listing.tasks.size();
    // Copies the tasks rather than moving them, because the listing has to stay whole for the next
    // length tried.
    const auto head = [&](std::size_t n) {
        payloads::SchedulesListingPayload part;
        part.tasks.assign(listing.tasks.begin(),
                          listing.tasks.begin() + static_cast<std::ptrdiff_t>(n));
        // A listing that arrived already cut stays marked, even when all its tasks are kept.
        part.truncated = listing.truncated || n < count;
        return part;
    };
    // Trying the whole listing first means an answer that fits needs no search, and its tasks can
    // then be moved.
    if (encoded_size(make_answer(head(count))) <= kMaxFrameBody) {
        return make_answer(std::move(listing));
    }
    // Each trial encodes the complete answer, so whatever make_answer puts around the tasks, such
    // as the action, counts towards the size.
    const std::size_t kept =
        fitting_prefix(count, [&](std::size_t n) { return encoded_size(make_answer(head(n))); });
    listing.tasks.resize(kept);
    // Getting here means the whole listing was over the limit, so the flag is set without another
    // test.
    listing.truncated = true;
    return make_answer(std::move(listing));
}

}  // namespace

ExecutorError ExecutorError::of(const schedules::ScheduleError& error) noexcept {
    return {ExecutorErrorKind::Schedules, failure_code(error.kind())};
}

// InvalidData is answered as Invalid, like a bad request, while OutputTooLarge counts as a failure
// of the helper's work.
RootHelperFailureCode failure_code(schedules::ScheduleErrorKind kind) noexcept {
    using enum schedules::ScheduleErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case Invalid: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case Forbidden: return Code::Forbidden;
    case CommandFailed: return Code::Failed;
    case InvalidData: return Code::Invalid;
    case OutputTooLarge: return Code::Failed;
    case Validation: return Code::Invalid;
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

BranchResult<request::SchedulesList> list_schedules(request::SchedulesList&&,
                                                    RootHelperState& state) {
    auto listing = schedules::list_tasks(*state.schedules);
    if (!listing) return ExecutorError::of(listing.error());
    return fitted(std::move(*listing), [](payloads::SchedulesListingPayload part) {
        return response::SchedulesListing{std::move(part)};
    });
}

BranchResult<request::ScheduleControl> control_schedule(request::ScheduleControl&& request,
                                                        RootHelperState& state) {
    // The change is made before any fitting starts; the cut below shortens what is reported and
    // has no effect on the schedule.
    auto controlled = schedules::control_schedule(*state.schedules, request.request);
    if (!controlled) return ExecutorError::of(controlled.error());
    const auto action = controlled->action;
    // fitted calls this function several times, so it must give the same answer for the same part;
    // the action is held by value and copied into each one.
    return fitted(std::move(controlled->listing), [action](payloads::SchedulesListingPayload part) {
        return response::ScheduleControlled{
            payloads::ScheduleControlledPayload{action, std::move(part)}};
    });
}

}  // namespace quorvane::root_helper_server
