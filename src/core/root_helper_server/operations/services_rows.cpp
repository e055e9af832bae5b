/*
 * Controls a service and queries the journal, both through the helper's runner. The answer about a
 * service is passed on as it comes, while the journal listing is measured and, when too large,
 * shortened from its end. Services and logs have separate error types, so each has its own
 * translation and its own executor error kind.
 */
#include "core/root_helper_server/operations/services_rows.hpp"

#include "core/logs/query.hpp"
#include "core/root_helper_server/frame_fit.hpp"
#include "core/services/control.hpp"

#include <iterator>

namespace quorvane::root_helper_server {

namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;

ExecutorError ExecutorError::of(const services::ServiceError& error) noexcept {
    return {ExecutorErrorKind::Service, failure_code(error.kind())};
}

ExecutorError ExecutorError::of(const logs::LogsError& error) noexcept {
    return {ExecutorErrorKind::Logs, failure_code(error.kind())};
}

// NotPermitted becomes Forbidden and an unknown unit NotFound; a bad name and unusable data share
// Invalid.
RootHelperFailureCode failure_code(services::ServiceErrorKind kind) noexcept {
    using enum services::ServiceErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidName:
    case InvalidData: return Code::Invalid;
    case NotFound: return Code::NotFound;
    case NotPermitted: return Code::Forbidden;
    case OperationFailed:
    case TooMuchData:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

// Logs have no code for a missing or forbidden source: an error here is either Invalid or Failed.
RootHelperFailureCode failure_code(logs::LogsErrorKind kind) noexcept {
    using enum logs::LogsErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidQuery:
    case InvalidData: return Code::Invalid;
    case CommandFailed:
    case TooMuchData:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

BranchResult<request::ServiceControl> control_service(request::ServiceControl&& request,
                                                      RootHelperState& state) {
    auto controlled = services::control_service(*state.runner, request.name, request.action);
    if (!controlled) return ExecutorError::of(controlled.error());
    return response::ServiceControlled{std::move(*controlled)};
}

BranchResult<request::LogsQuery> query_logs(request::LogsQuery&& request, RootHelperState& state) {
    auto listing = logs::query_journal(*state.runner, request.query);
    if (!listing) return ExecutorError::of(listing.error());
    // Entries of up to 8 KiB whose characters are written as escapes can pass the frame: the
    // newest that fit are answered, with `truncated` set.
    auto& entries = listing->entries;
    // Builds a trial answer from copies, so the full listing is still there for the next length
    // and for the case where nothing is cut. The flag is true when the query had already cut the
    // listing or when n leaves entries out: 300 of 500 entries gives true.
    const auto answer_of = [&](std::size_t n) {
        payloads::LogsListingPayload part;
        part.entries.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n));
        part.truncated = listing->truncated || n < entries.size();
        return response::LogsListing{std::move(part)};
    };
    // Keeping a prefix keeps the newest entries only because the listing has them first; with the
    // opposite order this would answer the oldest.
    const std::size_t fits =
        fitting_prefix(entries.size(), [&](std::size_t n) { return encoded_size(answer_of(n)); });
    // When everything fits, an empty listing included, the original is moved out with its own flag
    // and no further copy is made.
    if (fits == entries.size()) return response::LogsListing{std::move(*listing)};
    return answer_of(fits);
}

}  // namespace quorvane::root_helper_server
