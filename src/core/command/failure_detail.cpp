#include "core/command/runner.hpp"

namespace quorvane::command {

std::string failure_detail(std::string_view err) {
    std::size_t chars = 0;
    std::size_t end = 0;
    for (; end < err.size(); ++end) {
        const auto byte = static_cast<unsigned char>(err[end]);
        // Continuation bytes belong to the character before them.
        if ((byte & 0xC0U) != 0x80U && ++chars > kMaxStderrChars) break;
    }
    std::string_view kept = err.substr(0, end);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t' || kept.back() == '\n' ||
                             kept.back() == '\r')) {
        kept.remove_suffix(1);
    }
    return std::string(kept);
}

}  // namespace quorvane::command
