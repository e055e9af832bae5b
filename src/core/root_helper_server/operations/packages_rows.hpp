#pragma once

#include "core/root_helper_server/executor.hpp"

namespace quorvane::root_helper_server {

// `packages_query`: installed packages, updates or search hits, sorted and cut to the limit.
BranchResult<root_helper::request::PackagesQuery> query_packages(
    root_helper::request::PackagesQuery&& request, RootHelperState& state);
// `package_action`: one dnf run to its end; a failing dnf is an answer, not a failure.
BranchResult<root_helper::request::PackageAction> run_package_action(
    root_helper::request::PackageAction&& request, RootHelperState& state);

}  // namespace quorvane::root_helper_server
