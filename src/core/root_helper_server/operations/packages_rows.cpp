/*
 * Runs package queries and package actions through the helper's runner and turns the results into
 * answers. Both handlers work alike: the packages module gets the runner, the request and a bound
 * from state.package_bounds, and its error is translated to a wire code.
 */
#include "core/root_helper_server/operations/packages_rows.hpp"

#include "core/packages/action.hpp"
#include "core/packages/query.hpp"

namespace quorvane::root_helper_server {

namespace request = root_helper::request;
namespace response = root_helper::response;
using root_helper::RootHelperFailureCode;

ExecutorError ExecutorError::of(const packages::PackageError& error) noexcept {
    return {ExecutorErrorKind::Packages, failure_code(error.kind())};
}

// InvalidOutput shares Invalid with a bad request, so the code alone does not tell a client which
// of the two it was. NotSupported is answered as NotFound.
RootHelperFailureCode failure_code(packages::PackageErrorKind kind) noexcept {
    using enum packages::PackageErrorKind;
    using Code = RootHelperFailureCode;
    switch (kind) {  // no default: an error without a code does not build
    case InvalidRequest:
    case InvalidOutput: return Code::Invalid;
    case NotSupported: return Code::NotFound;
    case CommandFailed:
    case OutputTooLarge:
    case Io: return Code::Failed;
    }
    return Code::Failed;
}

BranchResult<request::PackagesQuery> query_packages(request::PackagesQuery&& request,
                                                    RootHelperState& state) {
    auto listing =
        packages::query_packages(*state.runner, request.query, state.package_bounds.query);
    if (!listing) return ExecutorError::of(listing.error());
    return response::PackagesListing{std::move(*listing)};
}

BranchResult<request::PackageAction> run_package_action(request::PackageAction&& request,
                                                        RootHelperState& state) {
    // Actions have a bound of their own, apart from the one for queries, so changing one leaves
    // the other as it is.
    auto ran =
        packages::run_package_action(*state.runner, request.request, state.package_bounds.action);
    if (!ran) return ExecutorError::of(ran.error());
    return response::PackageExecution{std::move(*ran)};
}

}  // namespace quorvane::root_helper_server
