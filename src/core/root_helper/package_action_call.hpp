#pragma once

#include "core/package_jobs/package_job_table.hpp"

#include <filesystem>

namespace quorvane::root_helper {

// The daemon's call for the package job table: each action is one `package_action` exchange
// with the helper listening at `socket_path`, its answer waited for without a limit. The job
// keeps the tool's verdict and its output, if any; any error (the helper's failure codes
// included) fails the job with the error's message as its output.
package_jobs::RunAction package_action_call(std::filesystem::path socket_path);

}  // namespace quorvane::root_helper
