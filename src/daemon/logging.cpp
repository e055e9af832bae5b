#include "daemon/logging.hpp"

#include "core/base/log.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace quorvane::daemon {

ProcessResult<> init_logging(std::string_view filter_text) {
    auto filter = log::Filter::parse(filter_text);
    if (!filter) return ProcessError("invalid log filter", {filter.error().message()});
    // Nothing in this process changes its environment, so reading it here is safe.
    const bool colours =
        log::colours_wanted(std::getenv("NO_COLOR"));  // NOLINT(concurrency-mt-unsafe)
    if (auto installed = log::install(std::move(*filter), colours); !installed) {
        return ProcessError(
            fmt::format("failed to initialize logging: {}", installed.error().message()));
    }
    return {};
}

}  // namespace quorvane::daemon
