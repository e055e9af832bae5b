#include "daemon/process_error.hpp"

#include "core/base/unicode.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string_view>

namespace quorvane::daemon {
namespace {

// Appends a cause whose text may span lines: later lines get the first line's indentation
// (empty lines stay empty).
void append_indented(std::string& out, std::string_view first_prefix, std::string_view text) {
    const std::string indent(first_prefix.size(), ' ');
    bool first = true;
    while (true) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (first || !line.empty()) out.append(first ? first_prefix : indent);
        out.append(line);
        out.push_back('\n');
        first = false;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

ProcessError ProcessError::wrap(std::string context) const {
    std::vector<std::string> causes;
    causes.reserve(causes_.size() + 1);
    causes.push_back(message_);
    causes.insert(causes.end(), causes_.begin(), causes_.end());
    return ProcessError(std::move(context), std::move(causes));
}

std::string ProcessError::report() const {
    std::string out = fmt::format("Error: {}\n", message_);
    if (causes_.empty()) return out;
    out.append("\nCaused by:\n");
    if (causes_.size() == 1) {
        append_indented(out, "    ", causes_.front());
        return out;
    }
    for (std::size_t i = 0; i < causes_.size(); ++i) {
        append_indented(out, fmt::format("{:>5}: ", i), causes_[i]);
    }
    return out;
}

std::string display_path(const std::filesystem::path& path) {
    return base::to_display_lossy(path.native());
}

void throw_exception_from_error(const ProcessError& error, const boost::source_location&) {
    throw std::runtime_error(error.message());
}

}  // namespace quorvane::daemon
