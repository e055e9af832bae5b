#pragma once

#include <string_view>

#include "daemon/process_error.hpp"

namespace quorvane::daemon {

// Installs the process-wide logger from the configuration's log_filter; colours follow
// NO_COLOR. Fails with "invalid log filter" (the parser's text as cause) or "failed to
// initialize logging: ..." when a logger is installed already.
ProcessResult<> init_logging(std::string_view filter_text);

}  // namespace quorvane::daemon
