#pragma once

#include "core/command/runner.hpp"
#include "core/payloads/control_enums.hpp"
#include "core/payloads/services_records.hpp"
#include "core/services/service_error.hpp"

#include <chrono>
#include <string_view>

namespace quorvane::services {

// How long a control waits: the action's run (systemd's own start and stop timeouts are 90 s
// each, so a restart may take twice that) and the read-back. A run past its bound has its
// process group killed and fails the control.
struct ControlBounds {
    std::chrono::milliseconds action{200'000};
    std::chrono::milliseconds show{15'000};
};

// The systemctl verb of an action: its wire name.
std::string_view verb(payloads::ServiceAction action) noexcept;

// Runs the action's verb on the unit (no "--now": enable and disable change only the unit-file
// state), then shows that unit and answers it as systemd reports it afterwards. A name that
// breaks the unit-name rule is refused before anything runs (`InvalidName`); a failed action
// skips the read-back; a read-back without a block whose `Id` is the name byte for byte (the
// name was an alias) is `NotFound`. Nothing is undone on failure. Blocking.
Result<payloads::ServiceControlledPayload> control_service(command::Runner& runner,
                                                           std::string_view name,
                                                           payloads::ServiceAction action,
                                                           const ControlBounds& bounds = {});

}  // namespace quorvane::services
