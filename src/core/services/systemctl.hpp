#pragma once

#include "core/command/runner.hpp"
#include "core/services/service_error.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::services {

// The most standard output a systemctl run may print; exactly this much passes.
inline constexpr std::size_t kMaxSystemctlOutput = 2'097'152;

// The unit properties every `show` asks for, in this order.
inline constexpr std::string_view kPropertyList =
    "Id,Description,LoadState,ActiveState,SubState,UnitFileState,MainPID,StatusText,"
    "ActiveEnterTimestamp";

// "--property=" followed by the property list, as one argument.
std::string property_argument();

// Runs systemctl from its fixed path with "--no-ask-password" and then `args`, the systemd tool
// environment and standard input from the null device, within `timeout` (on expiry the whole
// process group is killed). Standard error is never looked at. Checks, in this order: the tool
// could not be started or waited for (`Io`); it did not succeed, timed out or died by a signal
// (`OperationFailed`); its output passed kMaxSystemctlOutput (`TooMuchData`); the output is not
// UTF-8 (`InvalidData`). Otherwise the output text.
Result<std::string> run_systemctl(command::Runner& runner, std::vector<std::string> args,
                                  std::chrono::milliseconds timeout);

}  // namespace quorvane::services
