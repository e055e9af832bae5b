#pragma once

#include "core/base/error.hpp"

#include <boost/system/result.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::daemon {

// A failure that reaches the top of the process: a one-line message and its causes, outermost
// first. Only daemon::main prints it.
class ProcessError {
public:
    ProcessError() = default;
    explicit ProcessError(std::string message, std::vector<std::string> causes = {})
        : message_(std::move(message)), causes_(std::move(causes)) {}

    // A module error travelling up without a context text: its message on top, what it wraps
    // as the causes.
    template <class Kind>
    static ProcessError from(const Error<Kind>& error) {
        return ProcessError(error.message(), error.causes());
    }
    // A module error under a context text: the text on top, the error as the first cause.
    template <class Kind>
    static ProcessError with_context(std::string context, const Error<Kind>& error) {
        return ProcessError::from(error).wrap(std::move(context));
    }

    // This error under a context text, kept as the first cause.
    ProcessError wrap(std::string context) const;

    const std::string& message() const noexcept { return message_; }
    const std::vector<std::string>& causes() const noexcept { return causes_; }

    // "Error: <message>", then, with causes, an empty line, "Caused by:" and one line per cause:
    // four spaces and the text for a single cause, "    0: " numbering for several.
    std::string report() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

template <class T = void>
using ProcessResult = boost::system::result<T, ProcessError>;

// A path as messages show it: its bytes, with ill-formed UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

[[noreturn]] void throw_exception_from_error(const ProcessError& error,
                                             const boost::source_location& location);

}  // namespace quorvane::daemon
