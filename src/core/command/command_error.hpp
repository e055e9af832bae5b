#pragma once

#include "core/base/error.hpp"

namespace quorvane::command {

enum class CommandErrorKind { InvalidArgument, NotFound, Spawn, Io, TimedOut, Failed, OutputLimit };

constexpr ErrorInfo describe(CommandErrorKind kind) noexcept {
    using enum CommandErrorKind;
    switch (kind) {
    case InvalidArgument: return {"InvalidArgument", "invalid command argument"};
    case NotFound: return {"NotFound", "command not found", true};
    case Spawn: return {"Spawn", "failed to start command", true};
    case Io: return {"Io", "command I/O failed", true};
    case TimedOut: return {"TimedOut", "command timed out"};
    case Failed: return {"Failed", "command failed", true};
    case OutputLimit: return {"OutputLimit", "command output exceeded its limit"};
    }
    return {"Unknown", "unknown command error"};
}

using CommandError = Error<CommandErrorKind>;

}  // namespace quorvane::command
