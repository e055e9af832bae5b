#pragma once

#include "core/base/error.hpp"

#include <boost/system/result.hpp>

namespace quorvane::schedules {

// The errors of the schedule listing and changes. Only the kind crosses the helper socket (as a
// failure code); the wrapped causes stay in the helper.
enum class ScheduleErrorKind {
    Invalid,         // a member missing or not acceptable; a path to write without a parent
    NotFound,        // no task with the id; its cron line is gone
    Forbidden,       // not a managed timer; a link to write over; a per-user crontab's owner
    CommandFailed,   // a tool exited unsuccessfully, by a signal or past its time limit
    InvalidData,     // a file or tool output that cannot be read as what it should be
    OutputTooLarge,  // a query printed more than its cap
    Validation,      // a request, task or listing broke its rule
    Io,              // a tool could not be started or waited for; a file operation failed
};

constexpr ErrorInfo describe(ScheduleErrorKind kind) noexcept {
    using enum ScheduleErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case Invalid: return {"Invalid", "invalid schedule request"};
    case NotFound: return {"NotFound", "scheduled task not found"};
    case Forbidden: return {"Forbidden", "scheduled task change not allowed"};
    case CommandFailed: return {"CommandFailed", "schedule command failed", true};
    case InvalidData: return {"InvalidData", "invalid schedule data"};
    case OutputTooLarge: return {"OutputTooLarge", "schedule command output too large"};
    case Validation: return {"Validation", "schedule validation failed", true};
    case Io: return {"Io", "schedule I/O failed", true};
    }
    return {"Unknown", "unknown schedule error"};
}

using ScheduleError = Error<ScheduleErrorKind>;
template <class T = void>
using Result = boost::system::result<T, ScheduleError>;

}  // namespace quorvane::schedules
