#include "core/command/runner.hpp"

#include <sys/stat.h>

#include <string>

namespace quorvane::command {

bool Runner::has_program(Tool tool) const {
    const ToolInfo& info = tool_info(tool);
    for (std::string_view candidate : {info.path, info.fallback}) {
        if (candidate.empty()) continue;
        struct stat st {};
        if (::stat(std::string(candidate).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

}  // namespace quorvane::command
